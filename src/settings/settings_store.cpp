// Keeps the ten parameter fields between runs under the current user's registry key.
#include "Unit1.h"
#include "registry/registry.h"

namespace {
const char* const kSettingsKey = "\\Software\\Brennick\\Tessaly";
}

void TForm1::FormCreate(TObject* /*Sender*/) {
    TRegistry registry;
    registry.SetRootKey(TRootKey::HKEY_CURRENT_USER);
    if (!registry.KeyExists(kSettingsKey)) return;
    // A key that exists but cannot be opened with full access counts as absent.
    if (!registry.OpenKey(kSettingsKey, false)) return;
    // A failed read stops the load at that field; the fields after it keep their defaults.
    for (TEdit* field : ParameterFields()) field->SetText(registry.ReadString(field->Name()));
    registry.CloseKey();
}

void TForm1::FormClose(TObject* /*Sender*/, TCloseAction& /*Action*/) {
    TRegistry registry;
    registry.SetRootKey(TRootKey::HKEY_CURRENT_USER);
    // When the key can be neither opened nor created, the first write fails.
    registry.OpenKey(kSettingsKey, true);
    // A failed write stops the save at that field; the values written before it stay written.
    for (TEdit* field : ParameterFields()) registry.WriteString(field->Name(), field->Text());
    registry.CloseKey();
}
