/*
 * Defines the process-wide signal object and the translation lookup that falls back to the given
 * text.
 */
#include "core/ui_signals.h"

// Never deleted (see the header).
CUserInterfaceSignals& uiSignals = *new CUserInterfaceSignals;

std::string Translate(const char* pszText) {
    boost::optional<std::string> strTranslated = uiSignals.TranslateText(pszText);
    return strTranslated ? *strTranslated : std::string(pszText);
}
