#pragma once

#include <array>

namespace vexra::source {

// The font families the service's pages can draw text in, offered by the chat and label sources.
inline constexpr std::array<const char *, 39> font_families = {
	"Alfa Slab One",  "Anton",          "Arbutus",     "Audiowide",     "Azonix",    "Bangers",
	"Bebas Neue",     "Black Ops One",  "Brick Sans",  "Built Titling", "Bungee",    "Chewy",
	"Cinzel",         "Evogria",        "Fredoka One", "Gotham Ultra",  "Lobster",   "Luckiest Guy",
	"Nemesis Grant",  "Open Sans",      "Oswald",      "Pacifico",      "Patua One", "Permanent Marker",
	"Pirata One",     "Press Start 2P", "Qualy",       "Righteous",     "Roboto",    "Sancreek",
	"Shojumaru",      "Sigmar One",     "Slackey",     "Squada One",    "Teko",      "Ubuntu",
	"UnifrakturCook", "Vampiro One",    "Wallpoet",
};

} // namespace vexra::source
