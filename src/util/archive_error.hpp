#pragma once

#include <stdexcept>
#include <string>

namespace vexra::util {

// A failure of the archive reader, with what kind of failure it is, so that the caller can say it in
// plain words. what() is the fixed English text for the log.
class archive_error : public std::runtime_error {
public:
	enum class reason {
		unreadable,     // the archive file cannot be opened or read
		not_an_archive, // not a zip file at all
		damaged,        // a broken directory, entry or checksum, or an entry longer or shorter than it says
		bad_name,       // an entry name that cannot be used on every system, or a link
		write_failed,   // the output could not be written (a full disk, permissions)
	};

	archive_error(reason why, const std::string &what, std::string detail = {})
		: std::runtime_error(what),
		  _why(why),
		  _detail(std::move(detail))
	{
	}

	reason why() const { return _why; }
	// The entry name and what is wrong with it, or the system's reason for a failed write.
	const std::string &detail() const { return _detail; }

private:
	reason _why;
	std::string _detail;
};

} // namespace vexra::util
