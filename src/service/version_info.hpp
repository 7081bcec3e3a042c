#pragma once

#include <cstdint>
#include <string_view>

#include <QMetaType>

namespace vexra::service {

// A release version such as "1.6.0b2" or "1.7.0-beta", and which of two is newer.
struct version_info {
	uint16_t major = 0;
	uint16_t minor = 0;
	uint16_t patch = 0;
	uint16_t build = 0;
	char suffix = 0; // a letter right after the last number, 0 for none
	uint16_t suffix_number = 0;

	// The running plug-in's version.
	version_info();
	// Throws std::invalid_argument("Malformed version.") when the text is not a version.
	explicit version_info(std::string_view text);

	// True when this version is newer than `other`.
	bool operator>(const version_info &other) const;

	// Makes the type usable in queued signals; cheap to call again.
	static void register_meta_type();
};

} // namespace vexra::service

Q_DECLARE_METATYPE(vexra::service::version_info)
