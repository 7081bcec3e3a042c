#pragma once

// Zip archives written byte by byte, for what libzip's own writer refuses to make: entries without a
// name, names that are not UTF-8, the same name twice, and headers that lie about an entry's size.
// Entries are stored uncompressed.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vexra::test {

struct raw_entry {
	std::string name; // the bytes of the name, as they are
	std::string data;
	std::optional<uint32_t> declared_size; // the size both headers state; the data's own when empty
	bool utf8_flag = true;                 // general purpose bit 11: the name is UTF-8
};

inline uint32_t crc32_of(const std::string &bytes)
{
	uint32_t crc = 0xffffffffu;
	for (unsigned char byte : bytes) {
		crc ^= byte;
		for (int bit = 0; bit < 8; ++bit)
			crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
	}
	return ~crc;
}

inline void write_raw_zip(const std::filesystem::path &path, const std::vector<raw_entry> &entries)
{
	std::string out, directory;
	auto u16 = [](std::string &to, uint32_t v) {
		to += static_cast<char>(v & 0xff);
		to += static_cast<char>((v >> 8) & 0xff);
	};
	auto u32 = [&](std::string &to, uint32_t v) {
		u16(to, v & 0xffff);
		u16(to, v >> 16);
	};
	for (const auto &entry : entries) {
		const uint32_t offset = static_cast<uint32_t>(out.size());
		const uint32_t crc = crc32_of(entry.data);
		const uint32_t size = static_cast<uint32_t>(entry.data.size());
		const uint32_t declared = entry.declared_size.value_or(size);
		const uint32_t flags = entry.utf8_flag ? 0x0800 : 0;
		u32(out, 0x04034b50);
		u16(out, 20);
		u16(out, flags);
		u16(out, 0);    // stored
		u16(out, 0);    // time
		u16(out, 0x21); // 1980-01-01
		u32(out, crc);
		u32(out, size); // compressed: the bytes that follow
		u32(out, declared);
		u16(out, static_cast<uint32_t>(entry.name.size()));
		u16(out, 0);
		out += entry.name;
		out += entry.data;

		u32(directory, 0x02014b50);
		u16(directory, (3 << 8) | 20); // made on Unix
		u16(directory, 20);
		u16(directory, flags);
		u16(directory, 0);
		u16(directory, 0);
		u16(directory, 0x21);
		u32(directory, crc);
		u32(directory, size);
		u32(directory, declared);
		u16(directory, static_cast<uint32_t>(entry.name.size()));
		u16(directory, 0); // extra
		u16(directory, 0); // comment
		u16(directory, 0); // disk
		u16(directory, 0); // internal attributes
		u32(directory, 0100644u << 16);
		u32(directory, offset);
		directory += entry.name;
	}
	const uint32_t directory_offset = static_cast<uint32_t>(out.size());
	out += directory;
	u32(out, 0x06054b50);
	u16(out, 0);
	u16(out, 0);
	u16(out, static_cast<uint32_t>(entries.size()));
	u16(out, static_cast<uint32_t>(entries.size()));
	u32(out, static_cast<uint32_t>(directory.size()));
	u32(out, directory_offset);
	u16(out, 0);
	std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
}

} // namespace vexra::test
