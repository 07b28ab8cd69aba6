// Text for the manual pages both programs write about themselves.
#pragma once

#include <string>

// `text` as literal manual-page text: backslashes and dashes escaped, and a leading dot or quote
// kept from reading as a request.
std::string ManualEscape(const std::string& text);
