// The program entry: initialise the application, create the main window, run the message loop.
#include "Unit1.h"
#include "toolkit/toolkit.h"

int main(int argc, char** argv) {
    Application->Initialize(argc, argv);
    Application->CreateForm(Form1);
    Application->Run();
    Application->ReleaseMainForm();
    return 0;
}
