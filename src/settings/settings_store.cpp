// Keeps the ten parameter fields between runs under the current user's registry key.
#include "Unit1.h"
#include "registry/registry.h"

namespace {
const char* const kSettingsKey = "\\Software\\Brennick\\Tessaly";
}

void TForm1::FormCreate(TObject* /*Sender*/) {
    TRegistry registry;
    registry.SetRootKey(TRootKey::CurrentUser);
    // A key that exists but does not open with full access counts as absent: the fields keep the
    // defaults of the form description.
    if (!registry.KeyExists(kSettingsKey)) return;
    // What the opening returns is not looked at: should the key vanish after the test, no value
    // is found and every field becomes empty, as a key without its values would make them.
    registry.OpenKey(kSettingsKey, false);
    // A failed read stops the load at that field; it and the fields after it keep their defaults.
    for (TEdit* field : ParameterFields()) field->SetText(registry.ReadString(field->Name()));
    registry.CloseKey();
}

void TForm1::FormClose(TObject* /*Sender*/, TCloseAction& /*Action*/) {
    TRegistry registry;
    registry.SetRootKey(TRootKey::CurrentUser);
    // When the key can be neither opened nor created, no key is open and the first write fails.
    registry.OpenKey(kSettingsKey, true);
    // A failed write stops the save at that field; the values written before it stay written.
    for (TEdit* field : ParameterFields()) registry.WriteString(field->Name(), field->Text());
    registry.CloseKey();
}
