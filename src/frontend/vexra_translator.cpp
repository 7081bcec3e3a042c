#include "frontend/vexra_translator.hpp"

#include <cstring>

#include <obs-module.h>

namespace vexra::frontend {
namespace {
constexpr char key_prefix[] = "VEXRA::";
constexpr size_t key_prefix_length = sizeof(key_prefix) - 1;
} // namespace

QString vexra_translator::translate(const char *, const char *sourceText, const char *disambiguation, int) const
{
	// A disambiguation decides alone: texts of other translators' forms are never taken for keys.
	const char *key = disambiguation ? disambiguation : sourceText;
	if (!key || std::strncmp(key, key_prefix, key_prefix_length) != 0)
		return QString();
	return QString::fromUtf8(obs_module_text(key + key_prefix_length));
}

} // namespace vexra::frontend
