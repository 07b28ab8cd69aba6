#include "app/BrixelApp.h"
#include "app/ManualPage.h"

#include <cstring>
#include <string>
#include <vector>

// The toolkit's main, with the arguments kept in their own bytes first.
wxIMPLEMENT_WX_THEME_SUPPORT
wxIMPLEMENT_APP_NO_MAIN(CBrixelApp);

int main(int argc, char** argv)
{
    // Hidden: the build writes the manual page with this, where there is no display to start on.
    if (argc == 2 && !std::strcmp(argv[1], "--man"))
        return PrintManualPage(stdout);
    std::vector<std::string> args = CBrixelApp::KeepRawArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return wxEntry(argc, pointers.data());
}
