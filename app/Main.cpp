#include "app/BrixelApp.h"

#include <string>
#include <vector>

// The toolkit's main, with the arguments kept in their own bytes first.
wxIMPLEMENT_WX_THEME_SUPPORT
wxIMPLEMENT_APP_NO_MAIN(CBrixelApp);

int main(int argc, char** argv)
{
    std::vector<std::string> args = CBrixelApp::KeepRawArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return wxEntry(argc, pointers.data());
}
