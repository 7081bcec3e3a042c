#include "theme/install_error.hpp"

#include <obs-module.h>

namespace vexra::theme {

install_error::install_error(const std::string &log_text, const char *key, const std::vector<std::string> &args)
	: std::runtime_error(log_text),
	  _user_text(format(key, args))
{
}

std::string install_error::format(const char *key, const std::vector<std::string> &args)
{
	const std::string text = obs_module_text(key);
	std::string out;
	for (size_t i = 0; i < text.size(); ++i) {
		if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
			const size_t number = static_cast<size_t>(text[i + 1] - '1');
			if (number < args.size()) {
				out += args[number];
				++i;
				continue;
			}
		}
		out += text[i];
	}
	return out;
}

} // namespace vexra::theme
