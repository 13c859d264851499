// The main block: the program's start-up up to the message loop.
#pragma once

#include <functional>
#include <string>

class TMainForm;

// Steps 2 to 7 of the start-up: the version table, the splash window while the application
// object initialises, the title, the main window. The QApplication must exist (step 1). trace,
// when given, hears the name of each step as it begins.
TMainForm* StartProgram(const std::function<void(const std::string&)>& trace = {});

// The application object's initialisation: the Qt user interface behind Application, the
// program's path, its font, style and icon.
void InitializeApplication();

// The font that stands in for the 8-point sans serif the windows are laid out for.
void SetApplicationFont();
