// What the end-to-end tests share on every platform: files, and argument lists.
#ifndef KELPA_TESTS_SUPPORT_H
#define KELPA_TESTS_SUPPORT_H

#include <filesystem>
#include <fstream>
#include <optional>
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

// An output file that kelpa reads the first bytes of before it lets lame write over it.
struct Held {
	const char *what;
	std::optional<std::string> first_bytes;  // of the output named; none: no such file
	const char *audio;  // what kelpa names it; null: lame runs
};

inline const Held held_cases[] = {
	{"WAV", std::string("RIFF\x24\x10\0\0WAVEfmt ", 16), "WAV"},
	{"big-endian WAV", std::string("RIFX\0\0\x10\x24WAVEfmt ", 16), "WAV"},
	{"RF64", std::string("RF64\xff\xff\xff\xffWAVEds64", 16), "WAV"},
	{"BW64", std::string("BW64\xff\xff\xff\xffWAVEds64", 16), "WAV"},
	{"AIFF", std::string("FORM\0\0\x10\x2e" "AIFFCOMM", 16), "AIFF"},
	{"AIFF-C", std::string("FORM\0\0\x10\x2e" "AIFCFVER", 16), "AIFF"},
	{"exactly the twelve bytes that tell", std::string("RIFF\0\0\0\0WAVE", 12), "WAV"},
	// Sony Wave64: the GUIDs of riff and wave.
	{"Wave64", std::string("riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\0\0\x68\0\0\0\0\0\0\0"
	                       "wave\xf3\xac\xd3\x11", 32), "Wave64"},
	{"Sun AU", std::string(".snd\0\0\0\x18\xff\xff\xff\xff", 12), "Sun/NeXT AU"},
	{"little-endian AU", std::string("dns.\x18\0\0\0", 8), "Sun/NeXT AU"},
	{"8SVX", std::string("FORM\0\0\x10\x2e" "8SVXVHDR", 16), "IFF/SVX"},
	{"FLAC", std::string("fLaC\0\0\0\x22", 8), "FLAC"},
	{"Ogg", std::string("OggS\0\x02", 6), "Ogg"},
	{"CAF", std::string("caff\0\x01\0\0", 8), "CAF"},
	{"NIST SPHERE", std::string("NIST_1A\n   1024\n", 16), "NIST SPHERE"},
	{"Creative VOC", std::string("Creative Voice File\x1a", 20), "Creative VOC"},
	{"IRCAM", std::string("\x64\xa3\x01\0\0\0\x2c\x47", 8), "IRCAM"},
	{"riff without Wave64's GUID", std::string("riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\0\x01", 12), nullptr},
	{"Wave64's riff, but no wave", std::string("riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\0\0\x68\0\0\0\0\0\0\0"
	                                           "WAVE\xf3\xac\xd3\x11", 32), nullptr},
	{"another IFF (ILBM)", std::string("FORM\0\0\x10\x2e" "ILBMBMHD", 16), nullptr},
	{"an MP3 with a tag", std::string("ID3\x04\0\0\0\0\0\x21TIT2", 14), nullptr},
	{"an MP3 frame", std::string("\xff\xfb\x90\x64\0\0\0\0\0\0\0\0", 12), nullptr},
	{"another RIFF (AVI)", std::string("RIFF\x24\x10\0\0AVI LIST", 16), nullptr},
	{"WAVE in lower case", std::string("riff\x24\x10\0\0wavefmt ", 16), nullptr},
	{"an empty file", std::string(), nullptr},
	{"a short file", std::string("RIFF\x24\x10\0\0WAV", 11), nullptr},
	{"no file", std::nullopt, nullptr},
};

#endif
