// What the end-to-end tests share on every platform: files, and argument lists.
#ifndef KELPA_TESTS_SUPPORT_H
#define KELPA_TESTS_SUPPORT_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

inline const Args default_options = {"--alt-preset", "standard"};

inline Args concat(Args a, const Args &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

inline std::string read_file(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream contents;
	contents << in.rdbuf();
	return contents.str();
}

inline void write_file(const fs::path &path, const std::string &contents)
{
	std::ofstream(path, std::ios::binary) << contents;
}

// A text as Notepad's "Unicode" or Windows PowerShell saves it: UTF-16 after its byte-order mark.
inline std::string utf16_file(const std::u16string &text, bool big_endian = false)
{
	std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
	for (const char16_t unit : text) {
		const char high = static_cast<char>(unit >> 8U), low = static_cast<char>(unit & 0xFFU);
		bytes += big_endian ? high : low;
		bytes += big_endian ? low : high;
	}
	return bytes;
}

#endif
