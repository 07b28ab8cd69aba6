#include "app/BrixelApp.h"
#include "app/ManualPage.h"

#include <cstring>

wxIMPLEMENT_APP_NO_MAIN(CBrixelApp);

int main(int argc, char** argv)
{
    // Hidden: the build writes the manual page with this, where there is no display to start on.
    if (argc == 2 && !std::strcmp(argv[1], "--man"))
        return PrintManualPage(stdout);
    return wxEntry(argc, argv);
}
