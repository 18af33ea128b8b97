// Terminals hold names in printable English ASCII only, and the bridge drops every other
// character ("Müller" would become "Mller"). The application therefore writes names in a
// readable ASCII form of its own and keeps the full name for itself; reading that form back
// from a terminal is no disagreement.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zunta::app {

// The readable ASCII form of a name: umlauts spelled out (ä → ae, ß → ss), other marks dropped
// (é → e, ł → l), Cyrillic and Greek transliterated (Щ → Shch, θ → th), typographic apostrophes
// and dashes made plain, every run of white space one blank, trimmed, at most kMaxTextField
// characters. Characters of other scripts, control characters and invalid bytes are dropped,
// so the form can be empty.
std::string asciiName(std::string_view name);

// What a terminal holds after the application wrote `name` for the user `deviceUserId`: the
// ASCII form, or "Employee <id>" when nothing of the name is left (the bridge's own stand-in).
std::string terminalName(std::string_view name, std::string_view deviceUserId);

// True when the names that terminals hold for one person differ. Empty names say nothing, and
// a name equal to the person's terminal name counts as the person's own name.
bool namesOnTerminalsDisagree(std::string_view personName, std::string_view deviceUserId,
                              const std::vector<std::string>& namesOnTerminals);

}  // namespace zunta::app
