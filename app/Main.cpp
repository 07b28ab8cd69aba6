#include "app/BrixelApp.h"

wxIMPLEMENT_APP(CBrixelApp);
