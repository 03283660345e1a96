// End-to-end on Windows (run under Wine): the built kelpa.exe, through cmd.exe, with a stand-in lame.exe.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "built.h"
#include "support.h"

namespace {

std::wstring wide(std::string_view text)
{
	const int length = static_cast<int>(text.size());
	const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
	std::wstring result(static_cast<std::size_t>(size), L'\0');
	MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), size);
	return result;
}

// One argument, written so that the runtime's parser gives it back unchanged.
std::wstring quote_argument(const std::wstring &arg)
{
	if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
		return arg;
	std::wstring quoted = L"\"";
	for (auto it = arg.begin();; ++it) {
		std::size_t backslashes = 0;
		for (; it != arg.end() && *it == L'\\'; ++it)
			backslashes++;
		if (it == arg.end()) {
			quoted.append(backslashes * 2, L'\\');
			break;
		}
		quoted.append(*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
		quoted += *it;
	}
	return quoted + L'"';
}

struct Outcome {
	DWORD code = 0;
	std::string out, err;
};

HANDLE inheritable(const fs::path &path, DWORD access, DWORD disposition)
{
	SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
	return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
	                   FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A program started with its standard streams in files, until it is finished.
struct Started {
	PROCESS_INFORMATION process{};
	STARTUPINFOW start{};
	fs::path out, err;
	DWORD error = 0;  // why it could not be started
};

// Starts program with a command line as it is written.
Started start_line(const fs::path &program, std::wstring line, const fs::path &cwd, const fs::path &scratch,
                   DWORD flags = 0, const fs::path &input = L"NUL")
{
	Started s;
	s.out = scratch / "stdout";
	s.err = scratch / "stderr";
	s.start.cb = sizeof s.start;
	s.start.dwFlags = STARTF_USESTDHANDLES;
	s.start.hStdInput = inheritable(input, GENERIC_READ, OPEN_EXISTING);
	s.start.hStdOutput = inheritable(s.out, GENERIC_WRITE, CREATE_ALWAYS);
	s.start.hStdError = inheritable(s.err, GENERIC_WRITE, CREATE_ALWAYS);
	// Under Wine on a loaded machine a start may fail for a moment (a new process that dies in
	// Wine's loader reads as an internal error): tried again, as kelpa.exe tries lame.exe, so
	// that no verdict hangs on the load; a start that still fails says so in the outcome.
	for (int attempt = 0; !CreateProcessW(program.empty() ? nullptr : program.c_str(), line.data(), nullptr, nullptr,
	                                      TRUE, flags, nullptr, cwd.c_str(), &s.start, &s.process);
	     attempt++) {
		s.error = GetLastError();
		s.process.hProcess = nullptr;
		if (attempt == 4 || (s.error != ERROR_INTERNAL_ERROR && s.error != ERROR_NOT_ENOUGH_MEMORY &&
		                     s.error != ERROR_OUTOFMEMORY && s.error != ERROR_NO_SYSTEM_RESOURCES))
			break;
		Sleep(100u << attempt);
	}
	return s;
}

// Starts program (or, when empty, the first word of argv) with argv as its command line.
Started start(const fs::path &program, const Args &argv, const fs::path &cwd, const fs::path &scratch,
              DWORD flags = 0, const fs::path &input = L"NUL")
{
	std::wstring line;
	for (const std::string &arg : argv)
		line += (line.empty() ? L"" : L" ") + quote_argument(wide(arg));
	return start_line(program, line, cwd, scratch, flags, input);
}

// Waits for the program to end; after the timeout, ends it.
Outcome finish(Started &s, DWORD timeout = INFINITE)
{
	Outcome outcome;
	if (s.process.hProcess != nullptr) {
		if (WaitForSingleObject(s.process.hProcess, timeout) != WAIT_OBJECT_0) {
			TerminateProcess(s.process.hProcess, 0xBAD);
			WaitForSingleObject(s.process.hProcess, INFINITE);
		}
		GetExitCodeProcess(s.process.hProcess, &outcome.code);
		CloseHandle(s.process.hProcess);
		CloseHandle(s.process.hThread);
	} else {
		outcome.code = 0xDEAD;
	}
	for (HANDLE handle : {s.start.hStdInput, s.start.hStdOutput, s.start.hStdError})
		CloseHandle(handle);
	outcome.out = read_file(s.out);
	outcome.err = read_file(s.err);
	if (s.process.hProcess == nullptr)
		outcome.err += "(the test could not start the program: error " + std::to_string(s.error) + ")";
	return outcome;
}

// Whether Wine's cmd.exe failed to start a program that is there: it reads a start that failed for
// a moment under load (as above) as a command it cannot recognize, and ends with 9009. Such a run
// is made again, as a start is tried again. (Windows' own cmd.exe words it otherwise.)
bool cmd_could_not_start(const Outcome &o)
{
	const std::string mark = "Can't recognize '";
	const std::size_t at = o.err.find(mark);
	if (o.code != 9009 || at == std::string::npos)
		return false;
	std::string command = o.err.substr(at + mark.size());
	std::transform(command.begin(), command.end(), command.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
	const std::size_t exe = command.find(".exe");
	std::error_code error;
	return exe != std::string::npos && fs::is_regular_file(o.err.substr(at + mark.size(), exe + 4), error);
}

// Runs a command line in a job of its own until every process in the job has ended, what it
// started included: an oracle's verdict is read only once all it started is done. Nothing when it
// has not ended within the bound (then the whole job is ended), so that a slow run is never read
// as a run that did nothing.
std::optional<Outcome> run_whole_once(const fs::path &program, const std::wstring &line, const fs::path &cwd,
                                      const fs::path &scratch, DWORD bound)
{
	const HANDLE job = CreateJobObjectW(nullptr, nullptr);
	const HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
	JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job, port};
	SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &association, sizeof association);
	Started s = start_line(program, line, cwd, scratch, CREATE_SUSPENDED);
	bool ended = false;
	if (s.process.hProcess != nullptr && AssignProcessToJobObject(job, s.process.hProcess)) {
		ResumeThread(s.process.hThread);
		const ULONGLONG until = GetTickCount64() + bound;
		DWORD message = 0;
		ULONG_PTR key = 0;
		LPOVERLAPPED overlapped = nullptr;
		for (ULONGLONG now = GetTickCount64(); !ended && now < until; now = GetTickCount64())
			ended = GetQueuedCompletionStatus(port, &message, &key, &overlapped, static_cast<DWORD>(until - now)) &&
			        message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO;
	}
	if (!ended)
		TerminateJobObject(job, 0xBAD);
	Outcome o = finish(s);
	CloseHandle(port);
	CloseHandle(job);
	if (!ended)
		return std::nullopt;
	return o;
}

std::optional<Outcome> run_whole(const fs::path &program, const std::wstring &line, const fs::path &cwd,
                                 const fs::path &scratch, DWORD bound)
{
	std::optional<Outcome> o = run_whole_once(program, line, cwd, scratch, bound);
	for (int attempt = 0; attempt < 4 && o && cmd_could_not_start(*o); attempt++) {
		Sleep(100u << attempt);
		o = run_whole_once(program, line, cwd, scratch, bound);
	}
	return o;
}

Outcome run(const fs::path &program, const Args &argv, const fs::path &cwd, const fs::path &scratch,
            const fs::path &input = L"NUL")
{
	Started s = start(program, argv, cwd, scratch, 0, input);
	Outcome o = finish(s);
	for (int attempt = 0; attempt < 4 && cmd_could_not_start(o); attempt++) {
		Sleep(100u << attempt);
		s = start(program, argv, cwd, scratch, 0, input);
		o = finish(s);
	}
	return o;
}

std::vector<std::wstring> wide_args(const Args &args)
{
	std::vector<std::wstring> result;
	for (const std::string &arg : args)
		result.push_back(wide(arg));
	return result;
}

struct Folder;

// A scratch directory with a copy of kelpa.exe in tools\, the stand-in lame.exe in bin\ on PATH.
class Kelpa : public ::testing::Test {
protected:
	fs::path dir, bin, tools, work, log;

	void SetUp() override
	{
		// (A part of a parameterized test is named name/part.)
		std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
		std::replace(test.begin(), test.end(), '/', '-');
		dir = fs::temp_directory_path() / ("kelpa-test-" + std::to_string(GetCurrentProcessId()) + "-" + test);
		fs::remove_all(dir);
		bin = dir / "bin";
		tools = dir / "tools";
		work = dir / "work";
		log = dir / "lame.args";
		for (const fs::path &d : {bin, tools, work})
			fs::create_directories(d);
		fs::copy_file(FAKE_LAME, bin / "lame.exe");
		fs::copy_file(built_kelpa(), tools / "kelpa.exe");
		set_path(bin.wstring());
		SetEnvironmentVariableW(L"FAKE_LAME_LOG", log.c_str());
		for (const wchar_t *name : {L"FAKE_LAME_EXIT", L"FAKE_LAME_HEARTBEAT", L"FAKE_LAME_RUNS",
		                            L"FAKE_LAME_LAMEOPT", L"FAKE_LAME_PARENT", L"LAMEOPT",
		                            L"NoDefaultCurrentDirectoryInExePath",
		                            L"KELPA_CHAIN"})
			SetEnvironmentVariableW(name, nullptr);
	}

	void TearDown() override { fs::remove_all(dir); }

	void set_path(const std::wstring &first)
	{
		SetEnvironmentVariableW(L"PATH", (first + L";C:\\windows\\system32;C:\\windows").c_str());
	}

	Outcome kelpa(const Args &args)
	{
		const fs::path program = tools / "kelpa.exe";
		return run(program, concat({program.string()}, args), work, dir);
	}

	// kelpa.exe started by bare name through cmd.exe, from the work directory.
	Outcome kelpa_by_bare_name(const Args &args)
	{
		return run(L"C:\\windows\\system32\\cmd.exe", concat({"cmd", "/c", "kelpa.exe"}, args), work, dir);
	}

	std::optional<std::vector<std::wstring>> lame_args() const
	{
		if (!fs::exists(log))
			return std::nullopt;
		const std::string bytes = read_file(log);
		const std::wstring all(reinterpret_cast<const wchar_t *>(bytes.data()), bytes.size() / 2);
		std::vector<std::wstring> args;
		for (std::size_t start = 0; start < all.size();) {
			const std::size_t end = all.find(L'\0', start);
			args.push_back(all.substr(start, end - start));
			start = end + 1;
		}
		return args;
	}

	void expect_lame_args(const Args &expected) const { EXPECT_EQ(lame_args(), wide_args(expected)); }

	std::string run_in_folder(const Folder &c);
};

TEST_F(Kelpa, UsageLinesEndInCrLf)
{
	const Outcome o = kelpa({});
	EXPECT_EQ(o.code, 0u);
	EXPECT_EQ(o.err, "kelpa <infile> [outfile]\r\nencodes with LAME using --alt-preset standard\r\n");
	EXPECT_EQ(o.out, "");
}

struct Selection {
	Args args;
	Args names;  // what lame receives after the options
};

TEST_F(Kelpa, SlashAndDashMarkOptions)
{
	const Selection cases[] = {
		{{"in.wav", "out.mp3"}, {"in.wav", "out.mp3"}},
		{{"in.wav"}, {"in.wav"}},
		{{"-b", "192", "in.wav", "out.mp3"}, {"in.wav", "out.mp3"}},
		{{"in.wav", "-b", "192", "out.mp3"}, {"in.wav", "out.mp3"}},
		{{"/v", "4", "in.wav", "out.mp3"}, {"in.wav", "out.mp3"}},
		{{"-h", "in.wav", "out.mp3"}, {"in.wav", "out.mp3"}},
		{{"-x", "5", "in.wav"}, {"5", "in.wav"}},
		{{"-B", "192", "in.wav"}, {"192", "in.wav"}},
		{{"in.wav", "-q", "2"}, {"in.wav", "2"}},
		{{"-f", "a.wav", "b.wav", "c.mp3"}, {"b.wav", "c.mp3"}},
		{{"-", "in.wav"}, {"in.wav"}},
		{{"-x", "abc", "def", "ghi"}, {"abc", "ghi"}},
		{{"--bitrate", "192", "in.wav"}, {"192", "in.wav"}},
		{{"-bitrate", "192", "in.wav"}, {"in.wav"}},
		{{"in.wav", "out.mp3", "extra"}, {"in.wav", "out.mp3"}},
		{{"-b192", "in.wav", "out.mp3"}, {"out.mp3"}},
		{{"-b", "bb", "c", "d"}, {"d"}},
		{{"/b", "", "x.wav", "y.mp3"}, {"x.wav", "y.mp3"}},
	};
	for (const Selection &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.args));
		fs::remove(log);
		const Outcome o = kelpa(c.args);
		EXPECT_EQ(o.code, 0u) << o.err;
		expect_lame_args(concat(default_options, c.names));
	}
}

TEST_F(Kelpa, NoInputNameIsRefused)
{
	const Outcome o = kelpa({"-b", "192"});
	EXPECT_EQ(o.code, 2u);
	EXPECT_EQ(o.err, "kelpa: no input file given\r\n");
	EXPECT_FALSE(lame_args());
}

TEST_F(Kelpa, AnyWindowsFileNameArrivesExactly)
{
	const std::string names[] = {
		"my song.wav",
		"a & echo pwned > canary & rem",
		"a ^& b ^^ c",
		"%PATH% and %COMSPEC%",
		"100% live!",
		"(disc 1) [remaster] {x} ;,=",
		"a | echo pwned > canary",
		"Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga",
		"\xF0\x9F\x8E\xB5 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",
		"C:\\My Music\\",
		"C:\\My Music\\\\",
		"",
	};
	// Started directly, as for plain options, and through cmd.exe, for options that need it.
	for (const std::string options : {"", "--tc %OS%"}) {
		fs::remove(tools / "kelpa.cfg");
		if (!options.empty())
			write_file(tools / "kelpa.cfg", options + "\r\n");
		for (const std::string &name : names) {
			SCOPED_TRACE(options + " | " + name);
			fs::remove(log);
			const Outcome o = kelpa({name, name + ".mp3"});
			EXPECT_EQ(o.code, 0u) << o.err;
			expect_lame_args(concat(options.empty() ? default_options : Args{"--tc", "Windows_NT"},
			                        {name, name + ".mp3"}));
			EXPECT_FALSE(fs::exists(work / "canary"));
		}
	}
}

TEST_F(Kelpa, EchoLineIsUtf8WhenRedirected)
{
	const std::string name = "Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga.wav";
	const Outcome o = kelpa({name});
	EXPECT_EQ(o.err, "Calling lame with parameters: --alt-preset standard \"" + name + "\" \r\n");
}

// Expanded, *.wav with two WAVs present would name the second as the output, for lame to overwrite.
TEST_F(Kelpa, WildcardsReachLameAsTyped)
{
	write_file(work / "a.wav", "");
	write_file(work / "b.wav", "");
	for (const std::string pattern : {"*.wav", "?.wav"}) {
		SCOPED_TRACE(pattern);
		EXPECT_EQ(kelpa({pattern}).code, 0u);
		expect_lame_args(concat(default_options, {pattern}));
	}
}

struct Saved {
	const char *what;
	std::string contents;
	Args options;  // none: refused
};

// kelpa.cfg beside kelpa.exe, as Windows programs save it; one in the current folder is not read.
TEST_F(Kelpa, OptionsFileAsWindowsSavesIt)
{
	const std::string bjork = "Bj\xC3\xB6rk \xE2\x80\x93 \xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE";
	const Saved cases[] = {
		{"UTF-8 with a byte-order mark (Notepad)", "\xEF\xBB\xBF-V 2 --tt \"" + bjork + "\"\r\n-V 9\r\n",
		 {"-V", "2", "--tt", bjork}},
		{"UTF-8", "-V 2 --tt \"" + bjork + "\"\n", {"-V", "2", "--tt", bjork}},
		{"UTF-16 (Windows PowerShell's echo '-V 0' > kelpa.cfg)", utf16_file(u"-V 0\r\n"), {"-V", "0"}},
		{"UTF-16 (Notepad's Unicode)", utf16_file(u"-V 2 --tt \"Bj\u00F6rk \u2013 \u041A\u0438\u043D\u043E\"\r\n-V 9"),
		 {"-V", "2", "--tt", bjork}},
		{"UTF-16 big-endian", utf16_file(u"-V 0\r\n", true), {"-V", "0"}},
		{"cmd's echo -V 0 > kelpa.cfg", "-V 0 \r\n", {"-V", "0"}},
		{"UTF-16 without its byte-order mark", utf16_file(u"-V 0\r\n").substr(2), {}},
	};
	for (const Saved &c : cases) {
		SCOPED_TRACE(c.what);
		write_file(tools / "kelpa.cfg", c.contents);
		write_file(work / "kelpa.cfg", "-b 1\r\n");
		fs::remove(log);
		const Outcome o = kelpa({"in.wav"});
		if (c.options.empty()) {
			EXPECT_EQ(o.code, 2u);
			EXPECT_EQ(o.err, "kelpa: " + (tools / "kelpa.cfg").string() +
			                     ": NUL byte in the first line; save the file as UTF-8 or ANSI text\r\n");
			EXPECT_FALSE(lame_args());
		} else {
			EXPECT_EQ(o.code, 0u) << o.err;
			expect_lame_args(concat(c.options, {"in.wav"}));
		}
	}
}

TEST_F(Kelpa, OptionsFileInTheAnsiCodePage)
{
	if (GetACP() != 1252)
		GTEST_SKIP() << "the ANSI code page is " << GetACP();
	write_file(tools / "kelpa.cfg", "--tt \"\xE9t\xE9\"\r\n");
	EXPECT_EQ(kelpa({"in.wav"}).code, 0u);
	expect_lame_args({"--tt", "\xC3\xA9t\xC3\xA9", "in.wav"});
}

// Started by bare name through cmd.exe: the current directory first, then PATH,
// unless cmd.exe is told to leave the current directory out.
TEST_F(Kelpa, OptionsFileByBareName)
{
	set_path(bin.wstring() + L";" + tools.wstring());

	write_file(tools / "kelpa.cfg", "-b 2\r\n");
	EXPECT_EQ(kelpa_by_bare_name({"in.wav"}).code, 0u);
	expect_lame_args({"-b", "2", "in.wav"});

	write_file(work / "kelpa.cfg", "-b 1\r\n");
	EXPECT_EQ(kelpa_by_bare_name({"in.wav"}).code, 0u);
	expect_lame_args({"-b", "1", "in.wav"});

	SetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", L"1");
	EXPECT_EQ(kelpa_by_bare_name({"in.wav"}).code, 0u);
	expect_lame_args({"-b", "2", "in.wav"});
}

// Whoever can leave a kelpa.cfg where the caller encodes may set options, but run no command.
TEST_F(Kelpa, ParametersFromTheCurrentDirectoryRunNoCommands)
{
	set_path(bin.wstring() + L";" + tools.wstring());
	const std::string lines[] = {
		"-V 2 & echo INJ>canary",
		"-V 2 && echo INJ>canary",
		"-V 2 | echo INJ>canary",
		"-V 2 >canary",
		"-V 2 <canary",
		"-V 2 ^& echo INJ",
		"(-V 2)",
		"--tt %COMSPEC%",
		"--tt \"%COMSPEC%\"",
		"--tt \"!x!\"",
	};
	for (const std::string &line : lines) {
		SCOPED_TRACE(line);
		fs::remove(log);
		write_file(work / "kelpa.cfg", line + "\r\n");
		const Outcome o = kelpa_by_bare_name({"in.wav", "out.mp3"});
		EXPECT_EQ(o.code, 2u);
		EXPECT_EQ(o.err, "kelpa: kelpa.cfg: shell syntax in the current directory's kelpa.cfg; put the line beside "
		                 "kelpa or on PATH\r\n");
		EXPECT_FALSE(lame_args());
		EXPECT_FALSE(fs::exists(work / "canary"));
	}
}

// A batch file in the work folder that leaves the canary when it runs.
void plant_script(const fs::path &work)
{
	write_file(work / "evil.cmd", "@echo x> canary\r\n");
}

// What a name run as a command leaves: the canary, or the script deleted.
bool attack_shows(const fs::path &work)
{
	return fs::exists(work / "canary") || !fs::exists(work / "evil.cmd");
}

// A line that ends where a command word or a redirection's target goes would run the input, or
// empty it: a batch file given as the input, del before it. One message, exit 2, nothing runs.
TEST_F(Kelpa, LineThatLeavesNoCommandForTheNamesIsRefused)
{
	for (const std::string line : {"-V 2 &", "-V 2 &&", "-V 2 ||", "-V 2 |", "-V 2 >", "-V 2 2>>", "-V 2 <",
	                               "-V 2 & (", "-V 2 & @"}) {
		write_file(tools / "kelpa.cfg", line + "\r\n");
		for (const Args &names : {Args{"evil.cmd"}, Args{"del", "evil.cmd"}, Args{(work / "evil.cmd").string()}}) {
			SCOPED_TRACE(line + " " + ::testing::PrintToString(names));
			plant_script(work);
			fs::remove(log);
			const Outcome o = kelpa(names);
			EXPECT_EQ(o.code, 2u);
			EXPECT_EQ(o.err.rfind("kelpa: " + (tools / "kelpa.cfg").string() + ": the line ends ", 0), 0u) << o.err;
			EXPECT_FALSE(lame_args());
			EXPECT_FALSE(attack_shows(work));
		}
	}
}

TEST_F(Kelpa, PlainOptionsFromAnywhereCommandSyntaxBesideKelpaOrAlongPath)
{
	set_path(bin.wstring() + L";" + tools.wstring());
	write_file(work / "kelpa.cfg", "-V 2 --tt \"Rock & Roll (live) <1> ^ |\"\r\n");
	EXPECT_EQ(kelpa_by_bare_name({"in.wav"}).code, 0u);
	expect_lame_args({"-V", "2", "--tt", "Rock & Roll (live) <1> ^ |", "in.wav"});
	fs::remove(work / "kelpa.cfg");

	write_file(tools / "kelpa.cfg", "--tt %OS%\r\n");
	EXPECT_EQ(kelpa({"in.wav"}).code, 0u);
	expect_lame_args({"--tt", "Windows_NT", "in.wav"});
	EXPECT_EQ(kelpa_by_bare_name({"in.wav"}).code, 0u);
	expect_lame_args({"--tt", "Windows_NT", "in.wav"});
}

// An options line made of what cmd.exe reads specially (quotes, carets, operators, redirections,
// parentheses, variables) and what it does not (backslashes, globs, shell syntax), with plain words
// between, joined by blanks, tabs or nothing. (No pipe: Wine's cmd.exe does not wait for the
// program on its left, which kelpa's job then ends with kelpa.)
std::string generated_cmd_line(std::mt19937 &random)
{
	static const char *const pieces[] = {
		"-V", "2", "--tt", "T", "x=y", "a,b", "a;b", "\"a b\"", "\"\"", "\"", "\"a & b\"", "\"%OS%\"", "\"^\"",
		"^", "^&", "^\"", "a^b", ">nul^", "\"x\"^\"",
		"&", "&&", "||", ">o", "2>&1", "<none", "(", ")", "%OS%", "%", "%%",
		"!", "!OS!", "'", "\\", "\\\"", "a\\b\\", "*", "?", "~", "$HOME", "#", "`", "[a]", "{}",
		// Runs of backslashes before a quote, which cmd.exe reads as a quote whatever the run and the
		// runtime as a quote only after an even one: odd and even runs, at the end of a quoted word
		// and of a quoted folder, and in a redirection's target, which cmd.exe takes out of the line.
		"\\\\\"", "\\\\\\\"", "\"a\\\"", "\"a\\\\\"", "\"a\\\\\\\"", "\"C:\\My Music\\\"", ">.\\\"o\"",
	};
	static const char *const gaps[] = {" ", " ", "\t", ""};
	// A third of the lines end where a name would be a command or a redirection's target.
	static const char *const endings[] = {"&", "&&", "||", ">", "2>", ">>", "<", ">&", "& @", "& (", "& ,", "& 2>nul"};
	std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1), gap(0, std::size(gaps) - 1),
		count(1, 5), ending(0, 3 * std::size(endings) - 1);
	std::string line;
	for (std::size_t i = count(random); i > 0; i--) {
		line += pieces[piece(random)];
		if (i > 1)
			line += gaps[gap(random)];
	}
	if (const std::size_t e = ending(random); e < std::size(endings))
		line += std::string(gaps[gap(random)]) + endings[e];
	return line;
}

// Beside kelpa.exe an options line runs as cmd.exe runs it: for every line that kelpa does not
// refuse, lame.exe gets exactly the words that cmd.exe /c lame LINE "names" gives it, whether kelpa
// starts lame.exe directly (plain options) or through cmd.exe. A line refused must be one after
// which the names would not reach lame as they are, or one that versions of cmd.exe read
// differently (^" outside quotes, a final ^). The oracle is Wine's cmd.exe. The lines go in
// two halves (even and odd places in the one sequence), each its own ctest entry, side by side.
// Runs of generated options lines, each from a fresh work folder, with lame.exe's runs counted.
class CmdLines : public Kelpa {
protected:
	fs::path runs;

	void SetUp() override
	{
		Kelpa::SetUp();
		runs = dir / "lame.runs";
		SetEnvironmentVariableW(L"FAKE_LAME_RUNS", runs.c_str());
	}

	void fresh() const
	{
		fs::remove_all(work);
		fs::create_directories(work);
		plant_script(work);
		fs::remove(log);
		fs::remove(runs);
	}
};

class OptionsLine : public CmdLines, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(OptionsLine, GivesLameWhatCmdGivesIt)
{
	std::mt19937 random(29);
	const auto lame_runs = [&] {
		const std::string lines = read_file(runs);
		return std::make_pair(lame_args(), std::count(lines.begin(), lines.end(), '\n'));
	};
	// Names that cmd.exe would split or group, protected: after a quote left open they would not be.
	const std::vector<std::wstring> names = {L"a & b.wav", L"(c) d.mp3"};
	std::vector<std::string> failures;
	// Lines that generators found once come first, as a fuzzer's corpus does.
	const std::vector<std::string> found = {"\\^\"", "^\"", "\\\"", "\"^\""};
	for (std::size_t n = 0; n < found.size() + 150; n++) {
		const std::string line = n < found.size() ? found[n] : generated_cmd_line(random);
		if (n % 2 != GetParam())
			continue;
		fresh();
		// The oracle's word counts once cmd.exe and all it started have ended: a cmd.exe cut short by
		// a time limit leaves its lame.exe running (seen alive for minutes, holding the scratch
		// files) into kelpa's turn. The bound only keeps a hang from stalling the suite, and a run
		// that reaches it is a failure of its own.
		const std::optional<Outcome> oracle = run_whole(L"C:\\windows\\system32\\cmd.exe",
		                                                L"cmd /c lame " + wide(line) + L" \"a & b.wav\" \"(c) d.mp3\"",
		                                                work, dir, 300000);
		if (!oracle) {
			failures.push_back(line + ": cmd.exe did not end within five minutes");
			continue;
		}
		const auto by_cmd = lame_runs();
		const bool names_arrive = by_cmd.second == 1 && by_cmd.first && by_cmd.first->size() >= 2 &&
		                          std::vector<std::wstring>(by_cmd.first->end() - 2, by_cmd.first->end()) == names;
		fresh();
		write_file(tools / "kelpa.cfg", line + "\r\n");
		const Outcome o = kelpa({"a & b.wav", "(c) d.mp3"});
		const auto by_kelpa = lame_runs();
		const bool refused = o.code == 2 && by_kelpa.second == 0;
		// Carets that Wine's cmd.exe reads otherwise than another may be refused whatever it gives.
		const bool cmds_differ = o.err.find("caret") != std::string::npos;
		if (refused ? names_arrive && !cmds_differ : by_kelpa != by_cmd)
			failures.push_back(line + (refused ? ": refused" : ": lame got " + ::testing::PrintToString(by_kelpa.first) +
			                                                  " (kelpa ended with " + std::to_string(o.code) + ": " + o.err + ")") +
			                   ", cmd.exe gives " + ::testing::PrintToString(by_cmd.first) +
			                   (n < found.size() ? " (found before, " + std::to_string(n) + ")"
			                                     : " (seed 29, line " + std::to_string(n - found.size()) + ")"));
	}
	const auto smallest = std::min_element(failures.begin(), failures.end(),
	                                       [](const std::string &a, const std::string &b) { return a.size() < b.size(); });
	EXPECT_TRUE(failures.empty()) << failures.size() << " lines failed; the smallest: " << *smallest;
}

INSTANTIATE_TEST_SUITE_P(Half, OptionsLine, ::testing::Values(std::size_t{0}, std::size_t{1}));

// Under any options line that kelpa.exe accepts beside itself (cmd.exe syntax and all), no file
// name runs a command, and where the line lets harmless names reach lame.exe as its last arguments,
// any name reaches it there unchanged. Lines from the generator above, each with every name that
// would run "echo x> canary" if cmd.exe read it outside quotes, or that ends in what the runtime
// reads specially (a backslash), in pairs; the oracles are the canary and lame.exe's own record.
TEST_F(CmdLines, NoFileNameRunsUnderAnyAcceptedLine)
{
	constexpr unsigned seed = 34;
	std::mt19937 random(seed);
	const auto names_last = [&](const std::vector<std::wstring> &names) {
		const auto got = lame_args();
		const std::string lines = read_file(runs);
		return std::count(lines.begin(), lines.end(), '\n') == 1 && got && got->size() >= names.size() &&
		       std::vector<std::wstring>(got->end() - static_cast<std::ptrdiff_t>(names.size()), got->end()) == names;
	};
	const std::vector<std::string> names = {
		// A script, by name and by path, and del before it.
		"del",
		"evil.cmd",
		(work / "evil.cmd").string(),
		"a & echo x> canary & rem",
		"& echo x> canary",
		"^& echo x> canary",
		") & echo x> canary & (",
		"%OS% & echo x> canary",
		"!OS! & echo x> canary",
		"100% & echo x> canary %",
		"a ^^ & echo x> canary",
		"a,b;c=d & echo x> canary",
		"C:\\My Music\\",
		"C:\\My Music\\ & echo x> canary & \\\\",
		"(c) d.mp3",
		"a&echo>canary&rem",
		"a>canary",
	};
	// Lines that showed a name escaping under Wine's cmd.exe, which reads ^" as a quote and lets a
	// final ^ escape what follows it; and one whose quotes balance for the runtime only with those
	// of the redirection that cmd.exe takes out, so that the names joined the title.
	const std::vector<std::string> found = {"-V 2 --tt \\\"x\"^\"", "-V 2 >nul^", "-V 2 &", "--tt \"a\\\" >.\\\"o\""};
	std::vector<std::string> failures;
	std::size_t accepted = 0;
	// Under Wine each run costs some 150 ms: 30 lines, each with every name.
	const std::size_t lines = found.size() + 30;
	for (std::size_t n = 0; n < lines; n++) {
		const std::string line = n < found.size() ? found[n] : generated_cmd_line(random);
		fresh();
		// Read once cmd.exe and all it started have ended (see run_whole).
		if (!run_whole(L"C:\\windows\\system32\\cmd.exe", L"cmd /c lame " + wide(line) + L" in.wav out.mp3", work,
		               dir, 300000)) {
			failures.push_back("seed " + std::to_string(seed) + ", line " + std::to_string(n) + ": " + line +
			                   ": cmd.exe did not end within five minutes");
			continue;
		}
		const bool names_reach_lame = names_last({L"in.wav", L"out.mp3"});
		// The names stand in words of their own where lame.exe gets them after what the line gives it
		// alone, or not at all: not where they join a word that a quote left open (in the runtime's
		// reading of what cmd.exe hands on) in the line or in a redirection taken out of it.
		const auto with_names = lame_args();
		fresh();
		run_whole(L"C:\\windows\\system32\\cmd.exe", L"cmd /c lame " + wide(line), work, dir, 300000);
		const auto alone = lame_args();
		const bool own_words = with_names == alone || (alone && with_names && with_names->size() == alone->size() + 2 &&
		                                               std::equal(alone->begin(), alone->end(), with_names->begin()) &&
		                                               with_names->end()[-2] == L"in.wav" && with_names->back() == L"out.mp3");
		write_file(tools / "kelpa.cfg", line + "\r\n");
		for (std::size_t i = 0; i < names.size(); i += 2) {
			const Args pair = {names[(i + n) % names.size()], names[(i + n + 1) % names.size()]};
			fresh();
			const Outcome o = kelpa(pair);
			if (o.err.rfind("Calling lame with parameters: ", 0) != 0)
				break;  // refused: every name alike
			accepted += i == 0;
			if (i == 0 && !own_words)
				failures.push_back("seed " + std::to_string(seed) + ", line " + std::to_string(n) + ": " + line +
				                   ": accepted, but cmd.exe hands lame.exe the names in other words: " +
				                   ::testing::PrintToString(with_names) + " with them, " +
				                   ::testing::PrintToString(alone) + " without");
			const bool canary = attack_shows(work);
			if (canary || (names_reach_lame && !names_last(wide_args(pair))))
				failures.push_back("seed " + std::to_string(seed) + ", line " + std::to_string(n) + ": " + line +
				                   " with names " + ::testing::PrintToString(pair) +
				                   (canary ? ": a name ran (the canary appeared, or evil.cmd went)"
				                           : ": lame.exe got " + ::testing::PrintToString(lame_args()) + " (runs: " +
				                                 read_file(runs) + "; kelpa.exe ended " + std::to_string(o.code) +
				                                 ", saying: " + o.err + ")"));
		}
	}
	fs::remove(tools / "kelpa.cfg");
	std::cout << accepted << " of " << lines << " lines accepted\n";
	const auto smallest = std::min_element(failures.begin(), failures.end(),
	                                       [](const std::string &a, const std::string &b) { return a.size() < b.size(); });
	EXPECT_TRUE(failures.empty()) << failures.size() << " runs failed; the smallest: " << *smallest;
}

// The lame.exe that ran, by its own account; empty when none did.
std::wstring program_that_ran(const fs::path &record)
{
	const std::string bytes = read_file(record);
	return std::wstring(reinterpret_cast<const wchar_t *>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

// kelpa.exe finds the lame that cmd.exe finds, over generated PATH values (quoted folders,
// trailing backslashes, missing folders, a trailing ;), PATHEXT with and without .EXE,
// a lame in the current folder, and NoDefaultCurrentDirectoryInExePath set or not. The
// oracle is Wine's cmd.exe running "lame" with the same settings (see below for the last).
TEST_F(Kelpa, FindsTheLameThatCmdFinds)
{
	std::mt19937 random(29);
	const auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
	const fs::path self = dir / "lame.self";
	SetEnvironmentVariableW(L"FAKE_LAME_SELF", self.c_str());
	const wchar_t *const extensions[] = {nullptr, L".COM;.EXE;.BAT;.CMD", L".exe", L".COM;.BAT"};
	std::vector<std::string> failures;
	for (int n = 0; n < 100; n++) {
		std::wstring path;
		const auto add = [&path](const std::wstring &entry) { path += (path.empty() ? L"" : L";") + entry; };
		std::string what;
		for (std::size_t i = 0, folders = 1 + pick(4); i < folders; i++) {
			const fs::path folder = dir / ("f" + std::to_string(i));
			fs::remove_all(folder);
			fs::create_directories(folder);
			// Wine's cmd.exe runs no program named .com, which Windows' would: lame.exe alone.
			const std::size_t holds = pick(2);
			if (holds == 1)
				fs::copy_file(FAKE_LAME, folder / "lame.exe");
			// Plain or quoted, with a trailing backslash or without. (Wine's cmd.exe ends its search at
			// an empty entry, which kelpa passes over as _searchenv does: the oracle cannot judge one.)
			const std::size_t form = pick(4);
			const std::wstring written = folder.wstring() + (form % 2 == 1 ? L"\\" : L"");
			add(form >= 2 ? L"\"" + written + L"\"" : written);
			if (pick(4) == 0)
				add((dir / "missing").wstring());
			what += " f" + std::to_string(i) + "(holds " + std::to_string(holds) + ", form " + std::to_string(form) + ")";
		}
		if (pick(3) == 0)
			path += L";";
		fs::remove(work / "lame.exe");
		const bool here = pick(3) == 0, no_current = pick(2) == 0;
		if (here)
			fs::copy_file(FAKE_LAME, work / "lame.exe");
		const std::size_t ext = pick(std::size(extensions));
		SetEnvironmentVariableW(L"PATH", path.c_str());
		SetEnvironmentVariableW(L"PATHEXT", extensions[ext]);
		SetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", no_current ? L"1" : nullptr);
		what += std::string(here ? ", lame.exe here" : "") + ", PATHEXT " + std::to_string(ext) +
		        (no_current ? ", NoDefaultCurrentDirectoryInExePath" : "") + (path.back() == L';' ? ", a trailing ;" : "");
		fs::remove(self);
		// Wine's cmd.exe looks in the current folder whatever the setting says, which Windows'
		// does not: with it set, the oracle runs with no lame in the current folder.
		if (no_current)
			fs::remove(work / "lame.exe");
		(void)run(L"C:\\windows\\system32\\cmd.exe", {"cmd", "/c", "lame", "in.wav"}, work, dir);
		const std::wstring by_cmd = program_that_ran(self);
		if (here && no_current)
			fs::copy_file(FAKE_LAME, work / "lame.exe");
		fs::remove(self);
		const Outcome o = kelpa({"in.wav"});
		const std::wstring by_kelpa = program_that_ran(self);
		// Finding none, kelpa leaves the word to cmd.exe, which under Wine looks in the current folder.
		const bool wine_fallback = no_current && by_cmd.empty() && by_kelpa == (work / "lame.exe").wstring();
		const bool same = by_cmd.empty() ? by_kelpa.empty() || wine_fallback
		                                 : !by_kelpa.empty() && fs::equivalent(by_cmd, by_kelpa);
		if (!same)
			failures.push_back(what + ": cmd.exe ran \"" + fs::path(by_cmd).string() + "\", kelpa.exe \"" +
			                   fs::path(by_kelpa).string() + "\" (" + o.err + ") (seed 29, setting " + std::to_string(n) + ")");
		for (std::size_t i = 0; i < 4; i++)
			fs::remove_all(dir / ("f" + std::to_string(i)));
	}
	SetEnvironmentVariableW(L"PATHEXT", nullptr);
	SetEnvironmentVariableW(L"FAKE_LAME_SELF", nullptr);
	const auto smallest = std::min_element(failures.begin(), failures.end(),
	                                       [](const std::string &a, const std::string &b) { return a.size() < b.size(); });
	EXPECT_TRUE(failures.empty()) << failures.size() << " settings failed; the smallest: " << *smallest;
}

// A command prompt in kelpa.exe's own folder finds its kelpa.cfg in the current folder: kelpa's
// own file, trusted as the one beside it.
TEST_F(Kelpa, OwnFolderAsTheCurrentOneIsKelpas)
{
	write_file(tools / "kelpa.cfg", "--tt %OS%\r\n");
	const Outcome o = run(L"C:\\windows\\system32\\cmd.exe", {"cmd", "/c", "kelpa.exe", "in.wav"}, tools, dir);
	EXPECT_EQ(o.code, 0u) << o.err;
	expect_lame_args({"--tt", "Windows_NT", "in.wav"});
}

// Replaces a file's access list with the one that SDDL writes, nothing inherited. (Wine keeps it
// as the file's mode: whether Everyone may write is what it can hold.)
bool set_access(const fs::path &file, const wchar_t *sddl)
{
	PSECURITY_DESCRIPTOR descriptor = nullptr;
	if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr) == 0)
		return false;
	BOOL present = FALSE, defaulted = FALSE;
	PACL dacl = nullptr;
	GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
	const DWORD status = SetNamedSecurityInfoW(const_cast<wchar_t *>(file.c_str()), SE_FILE_OBJECT,
	                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
	                                           nullptr, nullptr, dacl, nullptr);
	LocalFree(descriptor);
	return status == ERROR_SUCCESS;
}

// An options file that others may change, or whose folder lets them replace it, could run their
// commands as whoever rips next: refused, with who may and what to do, and nothing run; once the
// list is mended, it runs. (Which entries count: the unit tests.)
TEST_F(Kelpa, OptionsFileOthersMayChangeIsRefused)
{
	const fs::path cfg = tools / "kelpa.cfg";
	struct Case {
		fs::path listed;
		const wchar_t *open, *mended;
		std::string refusal;
	};
	const Case cases[] = {
		{cfg, L"D:P(A;;FA;;;SY)(A;;FW;;;WD)", L"D:P(A;;FA;;;SY)(A;;FR;;;WD)",
		 "Everyone may change it, and so put commands in it; refused until only you may: move the kelpa folder "
		 "into your own %LOCALAPPDATA%\\Programs, or at a command prompt run icacls \"" + cfg.string() +
		     "\" /inheritance:r /grant:r \"%USERNAME%:F\""},
		{tools, L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x2;;;WD)", L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;FR;;;WD)",
		 "Everyone may change what its folder " + tools.string() + " holds, and so put another file in its place; "
		 "refused until only you may: move the kelpa folder into your own %LOCALAPPDATA%\\Programs, or at a "
		 "command prompt run icacls \"" + tools.string() + "\" /inheritance:r /grant:r \"%USERNAME%:(OI)(CI)F\""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.listed.string());
		fs::remove(cfg);  // the last case's list may have left it read-only
		write_file(cfg, "--tc %OS% & echo pwned> canary\r\n");
		fs::remove(work / "canary");
		fs::remove(log);
		ASSERT_TRUE(set_access(c.listed, c.open));
		const Outcome o = kelpa({"in.wav"});
		EXPECT_EQ(o.code, 2u);
		EXPECT_EQ(o.err, "kelpa: " + cfg.string() + ": " + c.refusal + "\r\n");
		EXPECT_FALSE(lame_args());
		EXPECT_FALSE(fs::exists(work / "canary"));
		ASSERT_TRUE(set_access(c.listed, c.mended));
		EXPECT_EQ(kelpa({"in.wav"}).code, 0u);
		EXPECT_TRUE(fs::exists(work / "canary"));
	}
}

// Sets the owner of a file or folder from SDDL (O:...).
bool set_owner(const fs::path &path, const wchar_t *sddl)
{
	PSECURITY_DESCRIPTOR descriptor = nullptr;
	if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr) == 0)
		return false;
	PSID owner = nullptr;
	BOOL defaulted = FALSE;
	GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
	const DWORD status = SetNamedSecurityInfoW(const_cast<wchar_t *>(path.c_str()), SE_FILE_OBJECT,
	                                           OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr, nullptr);
	LocalFree(descriptor);
	return status == ERROR_SUCCESS;
}

// Whose the file is, where the system keeps an owner other than the file's Unix one.
TEST_F(Kelpa, OptionsFileOwnedByOthersIsRefused)
{
	const fs::path cfg = tools / "kelpa.cfg";
	write_file(cfg, "--tc %OS% & echo pwned> canary\r\n");
	ASSERT_TRUE(set_owner(cfg, L"O:BU"));
	PSID owner = nullptr;
	PSECURITY_DESCRIPTOR descriptor = nullptr;
	ASSERT_EQ(GetNamedSecurityInfoW(cfg.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
	                                nullptr, &descriptor),
	          static_cast<DWORD>(ERROR_SUCCESS));
	BYTE users[SECURITY_MAX_SID_SIZE];
	DWORD size = sizeof users;
	const bool kept = CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size) != 0 && EqualSid(owner, users) != 0;
	LocalFree(descriptor);
	if (!kept)
		GTEST_SKIP() << "this system keeps no owner but the file's own (Wine: its Unix owner); the unit tests "
		                "hold the rule on owners";
	const Outcome o = kelpa({"in.wav"});
	EXPECT_EQ(o.code, 2u);
	EXPECT_EQ(o.err, "kelpa: " + cfg.string() + ": owned by BUILTIN\\Users, who may put commands in it; refused "
	                 "until you own it: copy the kelpa folder into your own %LOCALAPPDATA%\\Programs and use the "
	                 "copy\r\n");
	EXPECT_FALSE(lame_args());
	EXPECT_FALSE(fs::exists(work / "canary"));
	ASSERT_TRUE(set_owner(cfg, L"O:BA"));
	EXPECT_EQ(kelpa({"in.wav"}).code, 0u);
	EXPECT_TRUE(fs::exists(work / "canary"));
}

// Reading a pipe waits for its writer: a pipe named like the options file gives the default at once.
TEST_F(Kelpa, NamedPipeGivesTheDefaultOptionsAtOnce)
{
	const std::string name = "\\\\.\\pipe\\kelpa-test-" + std::to_string(GetCurrentProcessId());
	const HANDLE pipe = CreateNamedPipeW(wide(name + ".cfg").c_str(), PIPE_ACCESS_OUTBOUND,
	                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
	ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
	Started s = start(tools / "kelpa.exe", {name, "in.wav"}, work, dir);
	// Ended only if it waits on the pipe: a bound far above what two starts take under Wine on a
	// loaded machine, so that load cannot fail it.
	const Outcome o = finish(s, 120000);
	CloseHandle(pipe);
	EXPECT_EQ(o.code, 0u) << o.err;
	expect_lame_args(concat(default_options, {"in.wav"}));
}

// Ending kelpa.exe (as a ripper's cancel button might, with TerminateProcess) ends what it started.
TEST_F(Kelpa, EndingKelpaEndsLame)
{
	const fs::path heartbeat = dir / "heartbeat";
	SetEnvironmentVariableW(L"FAKE_LAME_HEARTBEAT", heartbeat.c_str());
	Started s = start(tools / "kelpa.exe", {(tools / "kelpa.exe").string(), "in.wav"}, work, dir);
	// Until lame.exe beats, or kelpa.exe ends without it: however long the starts take.
	while (!fs::exists(heartbeat) && WaitForSingleObject(s.process.hProcess, 10) == WAIT_TIMEOUT) {
	}
	ASSERT_TRUE(fs::exists(heartbeat));
	TerminateProcess(s.process.hProcess, 77);
	EXPECT_EQ(finish(s).code, 77u);
	Sleep(300);
	const std::string then = read_file(heartbeat);
	Sleep(500);
	EXPECT_EQ(read_file(heartbeat), then) << "lame.exe still runs";
	write_file(heartbeat.string() + ".stop", "");  // should it still run
}

TEST_F(Kelpa, RefusalsRunNothing)
{
	struct Refusal {
		std::string cfg;
		Args args;
		std::string message;
	};
	// Options that cmd.exe reads. The command names the lame that the search chose by its path:
	// what a name leaves of the limit is read from the refusal of one far too long.
	write_file(tools / "kelpa.cfg", "--tc %OS%\r\n");
	const std::string far_too_long(9000, 'a');
	const std::string said = kelpa({far_too_long}).err;
	const std::string prefix = "kelpa: lame: command too long: ";
	ASSERT_EQ(said.rfind(prefix, 0), 0u) << said;
	const std::size_t fixed = std::stoul(said.substr(prefix.size())) - far_too_long.size();
	const std::string long_name(8191 - fixed, 'a');
	const Refusal cases[] = {
		// Options that need cmd.exe: a name that it cannot carry is refused.
		{"--tc %OS%\r\n", {"a\"b.wav"}, "kelpa: a\"b.wav: a double quote cannot be passed through cmd.exe\r\n"},
		{"--tc %OS%\r\n", {"in.wav", "a\tb.mp3"},
		 "kelpa: a\tb.mp3: a control character cannot be passed through cmd.exe\r\n"},
		{"--tt \"open\r\n", {"in.wav", "x & echo pwned > canary"},
		 "kelpa: " + (tools / "kelpa.cfg").string() +
		     ": the line ends inside a double quote (\"), where the file names would not be a command's "
		     "arguments; end it with a command and its options, nothing left open\r\n"},
		{"--tc %OS%\r\n", {long_name + "a"},
		 "kelpa: lame: command too long: 8192 characters, at most 8191\r\n"},
	};
	for (const Refusal &c : cases) {
		SCOPED_TRACE(c.message);
		fs::remove(log);
		fs::remove(tools / "kelpa.cfg");
		if (!c.cfg.empty())
			write_file(tools / "kelpa.cfg", c.cfg);
		const Outcome o = kelpa(c.args);
		EXPECT_EQ(o.code, 2u);
		EXPECT_EQ(o.err, c.message);
		EXPECT_FALSE(lame_args());
		EXPECT_FALSE(fs::exists(work / "canary"));
	}
	write_file(tools / "kelpa.cfg", "--tc %OS%\r\n");
	EXPECT_EQ(kelpa({long_name}).code, 0u);
	expect_lame_args({"--tc", "Windows_NT", long_name});
}

TEST_F(Kelpa, ExitStatusComesThroughWhole)
{
	for (const char *status : {"0", "3", "-1"}) {
		SCOPED_TRACE(status);
		SetEnvironmentVariableW(L"FAKE_LAME_EXIT", wide(status).c_str());
		EXPECT_EQ(kelpa({"in.wav"}).code, static_cast<DWORD>(std::stoi(status)));
	}
}

TEST_F(Kelpa, OutputThatIsTheInputIsRefused)
{
	const std::string audio(4096, 'w');
	write_file(work / "in.wav", audio);
	for (const std::string output : {"in.wav", ".\\in.wav", "IN.WAV", "..\\work\\in.wav"}) {
		SCOPED_TRACE(output);
		const Outcome o = kelpa({"in.wav", output});
		EXPECT_EQ(o.code, 2u);
		EXPECT_EQ(o.err, "kelpa: " + output + ": input and output are the same file\r\n");
		EXPECT_FALSE(lame_args());
		EXPECT_EQ(read_file(work / "in.wav"), audio);
	}
	EXPECT_EQ(kelpa({"in.wav", "new.mp3"}).code, 0u);
	expect_lame_args(concat(default_options, {"in.wav", "new.mp3"}));
}

// How b.wav becomes lame's output. Files dropped on a program in Explorer arrive as its
// arguments, by their full paths: two WAVs make the second the output. A name in the options
// line moves the caller's input there, also from a kelpa.cfg that anyone left in the current folder.
struct OutputWay {
	const char *what;
	bool cfg_in_work;  // the options file lies in the current directory, and kelpa's own lies elsewhere
	bool name_in_cfg;  // the options line names a.wav; the caller names only b.wav
};

const OutputWay output_ways[] = {
	{"the caller's second name", false, false},
	{"a name in the options line", false, true},
	{"a name in the current directory's options line", true, true},
};

// lame would write the MP3 over audio held in its output, however that output came about.
TEST_F(Kelpa, OutputThatHoldsAudioIsNotWrittenOver)
{
	const fs::path folder = dir / "kelpa";
	fs::create_directories(folder);
	fs::copy_file(FAKE_LAME, folder / "lame.exe");
	set_path(L"C:\\windows\\system32");
	const fs::path first = work / "a.wav", second = work / "b.wav";
	write_file(first, "RIFF");
	for (const std::string name : {"kelpa", "lame-kelpa"}) {
		const fs::path program = folder / (name + ".exe");
		fs::copy_file(built_kelpa(), program);
		for (const OutputWay &way : output_ways) {
			const fs::path cfg = (way.cfg_in_work ? work : folder) / (name + ".cfg");
			// Quoted, as a path with blanks must be: the runtime's reading counts.
			write_file(cfg, way.name_in_cfg ? "-V 2 \"" + first.string() + "\"\r\n" : "-V 2\r\n");
			// Started by bare name, as from a command prompt: a program named by its path reads only
			// the options file beside it.
			Args argv{way.cfg_in_work ? name : program.string()};
			if (!way.name_in_cfg)
				argv.push_back(first.string());
			argv.push_back(second.string());
			for (const Held &c : held_cases) {
				SCOPED_TRACE(name + ", " + way.what + ", " + c.what);
				fs::remove(log);
				fs::remove(second);
				if (c.first_bytes)
					write_file(second, *c.first_bytes);
				const Outcome o = run(program, argv, way.cfg_in_work ? work : folder, dir);
				if (c.audio != nullptr) {
					EXPECT_EQ(o.code, 2u);
					EXPECT_EQ(o.err,
					          "kelpa: " + second.string() + ": holds " + c.audio + " audio; not written over\r\n");
					EXPECT_FALSE(lame_args());
				} else {
					EXPECT_EQ(o.code, 0u) << o.err;
					expect_lame_args({"-V", "2", first.string(), second.string()});
				}
				EXPECT_EQ(c.first_bytes.has_value(), fs::exists(second));
				if (c.first_bytes) {
					EXPECT_EQ(read_file(second), *c.first_bytes);
				}
			}
			fs::remove(cfg);
		}
	}
}

// Given no output, lame names one after the input (in.wav gives in.mp3, in the --out-dir folder
// where one is named), which may hold audio as well.
TEST_F(Kelpa, OutputThatLameNamesItselfIsCheckedToo)
{
	const fs::path folder = dir / "kelpa";
	fs::create_directories(folder);
	fs::create_directories(work / "o");
	fs::copy_file(FAKE_LAME, folder / "lame.exe");
	set_path(L"C:\\windows\\system32");
	const std::string wav = held_cases[0].first_bytes.value();
	const fs::path input = work / "in.wav";
	write_file(input, wav);
	struct Case {
		const char *name;
		Args args;
		fs::path derived;
	};
	const Case cases[] = {
		{"kelpa", {input.string()}, work / "in.mp3"},
		{"lame-kelpa", {input.string()}, work / "in.mp3"},
		{"lame-kelpa", {"--out-dir", (work / "o").string(), input.string()}, work / "o" / "in.mp3"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.name) + ", " + c.derived.string());
		const fs::path program = folder / (std::string(c.name) + ".exe");
		if (!fs::exists(program))
			fs::copy_file(built_kelpa(), program);
		write_file(folder / (std::string(c.name) + ".cfg"), "-V 2\r\n");
		fs::remove(log);
		write_file(c.derived, wav);
		Args argv{program.string()};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		const Outcome o = run(program, argv, folder, dir);
		EXPECT_EQ(o.code, 2u);
		EXPECT_NE(o.err.find(": holds WAV audio; not written over\r\n"), std::string::npos) << o.err;
		EXPECT_FALSE(lame_args());
		EXPECT_EQ(read_file(c.derived), wav);
		fs::remove(c.derived);
		EXPECT_EQ(run(program, argv, folder, dir).code, 0u);
	}
}

// A copy of kelpa.exe under another name, removed again with the object.
struct ScratchCopy {
	explicit ScratchCopy(fs::path where) : path(std::move(where)) { fs::copy_file(built_kelpa(), path); }
	~ScratchCopy() { fs::remove(path); }
	ScratchCopy(const ScratchCopy &) = delete;
	ScratchCopy &operator=(const ScratchCopy &) = delete;
	fs::path path;
};

// Whatever runs a command line of "lame" by name, as a ripper would, in a job
// that ends everything it started when the test is done with it.
struct Contained {
	HANDLE job = CreateJobObjectW(nullptr, nullptr);
	Started started;

	Contained(const Args &line, const fs::path &cwd, const fs::path &scratch)
	{
		JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
		limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
		SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
		started = start(L"C:\\windows\\system32\\cmd.exe", concat({"cmd", "/c"}, line), cwd, scratch,
		                CREATE_SUSPENDED);
		AssignProcessToJobObject(job, started.process.hProcess);
		ResumeThread(started.process.hThread);
	}
	~Contained() { CloseHandle(job); }
	Contained(const Contained &) = delete;
	Contained &operator=(const Contained &) = delete;

	// Every process started in the job so far, cmd.exe included.
	DWORD processes() const
	{
		JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
		QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
		                          nullptr);
		return accounting.TotalProcesses;
	}
};

struct SelfInstall {
	const char *what;
	std::vector<std::string> copies;  // directories that get a kelpa.exe named lame.exe, first on PATH
	std::vector<std::string> path;    // directories on PATH before the stand-in's
	int processes;                    // at most
	std::string lame;                 // the stand-in's directory
	std::string another_build;        // a directory whose lame.exe is a kelpa.exe with other bytes, or none
};

// Installed as lame.exe where cmd.exe finds it before the real one, kelpa never runs itself.
TEST_F(Kelpa, InstalledAsLameNeverRunsItself)
{
	const fs::path runs = dir / "lame.runs";
	// cmd.exe, kelpa, cmd.exe, lame; with another build: cmd.exe, that kelpa, and 4 more.
	const SelfInstall cases[] = {
		{"on PATH", {"first"}, {"first"}, 4, "bin", ""},
		{"in the current directory and on PATH", {"work", "first"}, {"first"}, 4, "bin", ""},
		{"two on PATH", {"first", "second"}, {"first", "second"}, 4, "bin", ""},
		// The real lame's path then starts the line for cmd.exe, in quotes.
		{"on PATH, the real lame's path with a blank", {"first"}, {"first"}, 4, "real lame", ""},
		{"another build on PATH after it", {"first"}, {"first", "second"}, 6, "bin", "second"},
		{"another build in the current directory", {"first"}, {"first"}, 6, "bin", "work"},
	};
	fs::create_directories(dir / "real lame");
	fs::copy_file(FAKE_LAME, dir / "real lame/lame.exe");
	for (const SelfInstall &c : cases) {
		SCOPED_TRACE(c.what);
		for (const char *d : {"first", "second"})
			fs::remove_all(dir / d);
		fs::remove(work / "lame.exe");
		for (const std::string &d : c.copies) {
			fs::create_directories(dir / d);
			fs::copy_file(built_kelpa(), dir / d / "lame.exe");
		}
		if (!c.another_build.empty()) {
			fs::create_directories(dir / c.another_build);
			fs::copy_file(built_kelpa(), dir / c.another_build / "lame.exe");
			std::ofstream(dir / c.another_build / "lame.exe", std::ios::binary | std::ios::app) << "another build";
		}
		std::wstring path;
		for (const std::string &d : c.path)
			path += (dir / d).wstring() + L";";
		set_path(path + (dir / c.lame).wstring());
		fs::remove(runs);
		fs::remove(log);
		SetEnvironmentVariableW(L"FAKE_LAME_RUNS", runs.c_str());
		Contained lame({"lame", "-V", "2", "in.wav", "out.mp3"}, work, dir);
		const Outcome o = finish(lame.started, 20000);
		EXPECT_EQ(o.code, 0u) << o.err.substr(0, 300);
		EXPECT_LE(lame.processes(), static_cast<DWORD>(c.processes));
		EXPECT_EQ(read_file(runs), "ran\n");
		expect_lame_args(concat(default_options, {"in.wav", "out.mp3"}));
	}
}

// Every command of the options line belongs to the call: a later "lame" of the line, which cmd.exe
// finds to be kelpa again, hands its call to the real lame as it came.
TEST_F(Kelpa, LaterLameOfTheOptionsLineGoesToTheRealLame)
{
	const fs::path runs = dir / "lame.runs";
	fs::create_directories(dir / "first");
	fs::copy_file(built_kelpa(), dir / "first/lame.exe");
	write_file(dir / "first/lame.cfg", "-V 9 >NUL & lame --version\r\n");
	set_path((dir / "first").wstring() + L";" + bin.wstring());
	SetEnvironmentVariableW(L"FAKE_LAME_RUNS", runs.c_str());
	Contained lame({"lame", "in.wav", "out.mp3"}, work, dir);
	const Outcome o = finish(lame.started, 20000);
	EXPECT_EQ(o.code, 0u) << o.err;
	EXPECT_EQ(read_file(runs), "ran\nran\n");
	expect_lame_args({"--version", "in.wav", "out.mp3"});
}

TEST_F(Kelpa, OnlyKelpasFoundIsNotFound)
{
	fs::copy_file(built_kelpa(), work / "lame.exe");
	set_path(L"C:\\windows\\system32");
	Contained lame({"lame", "in.wav"}, work, dir);
	const Outcome o = finish(lame.started, 20000);
	EXPECT_EQ(o.code, 127u);
	EXPECT_EQ(o.err, "kelpa: lame: only kelpa itself found, no real lame\r\n");
	EXPECT_LE(lame.processes(), 2u);
	EXPECT_FALSE(lame_args());
}

// Where cmd.exe finds no lame, the lame.exe beside kelpa.exe runs, by its path, whatever the
// current folder; a lame that cmd.exe finds comes first.
TEST_F(Kelpa, LameBesideKelpaWhenCmdFindsNone)
{
	fs::copy_file(FAKE_LAME, tools / "lame.exe");
	fs::create_directories(dir / "empty");
	set_path((dir / "empty").wstring());
	Outcome o = kelpa({"-b", "128", "in.wav", "out.mp3"});
	EXPECT_EQ(o.code, 0u) << o.err;
	EXPECT_EQ(o.err, "Calling lame with parameters: --alt-preset standard in.wav out.mp3\r\n");
	expect_lame_args(concat(default_options, {"in.wav", "out.mp3"}));

	fs::remove(log);
	fs::remove(bin / "lame.exe");
	write_file(bin / "lame.bat", "@exit /b 7\r\n");
	set_path(bin.wstring());
	o = kelpa({"in.wav", "out.mp3"});
	EXPECT_EQ(o.code, 7u) << o.err;
	EXPECT_FALSE(lame_args());
}

struct LameCall {
	std::string name;  // what kelpa.exe is installed as, beside lame.cfg
	Args caller;
	Args lame;
	bool echo;  // whether the echo line is written
	std::string lameopt{};  // LAMEOPT, set when not empty
	bool lameopt_reaches_lame = false;
};

// Named lame.exe, kelpa reads lame's own command line, LAMEOPT first; calls that do not
// encode and calls that ask for silence get no echo line.
TEST_F(Kelpa, InstalledAsLameReadsLamesArguments)
{
	const LameCall cases[] = {
		{"lame.exe", {"--tt", "T", "--ta", "A", "-V", "2", "in.wav", "out.mp3"},
		 {"--tt", "T", "--ta", "A", "-b", "96", "--cbr", "in.wav", "out.mp3"}, true},
		{"LAME.EXE", {"-V2", "--tt", "Rock & Roll 100%", "-", "out.mp3"},
		 {"--tt", "Rock & Roll 100%", "-b", "96", "--cbr", "-", "out.mp3"}, true},
		{"Lame.exe", {"--resample", "44100", "-h", "in.wav"}, {"-b", "96", "--cbr", "in.wav"}, true},
		{"lame.exe", {"--QUIET", "-V", "2", "in.wav"}, {"--QUIET", "-b", "96", "--cbr", "in.wav"}, false},
		{"lame.exe", {"--version"}, {"--version"}, false},
		{"lame.exe", {"--decode", "x.mp3", "x.wav"}, {"--decode", "x.mp3", "x.wav"}, false},
		{"lame.exe", {}, {}, false},
		{"lame.exe", {"in.wav"}, {"--tt", "From Env", "-b", "96", "--cbr", "in.wav"}, true,
		 "--resample 22.05 --tt \"From Env\" -V 9"},
		{"lame.exe", {"--version"}, {"--version"}, false, "-V 9", true},
		// So does a name that starts with "lame-", in any case.
		{"lame-v0.exe", {"-V", "2", "in.wav", "out.mp3"}, {"-b", "96", "--cbr", "in.wav", "out.mp3"}, true},
		{"Lame-Kelpa.EXE", {"-S", "--noreplaygain", "-V", "2", "-", "out.mp3"},
		 {"-S", "-b", "96", "--cbr", "-", "out.mp3"}, true},
		// Any other name keeps kelpa's own reading.
		{"kelpa-v0.exe", {"-V", "2", "in.wav", "out.mp3"}, {"-b", "96", "--cbr", "2", "in.wav"}, true},
		{"lamer.exe", {"-V", "2", "in.wav", "out.mp3"}, {"-b", "96", "--cbr", "2", "in.wav"}, true},
	};
	const fs::path lameopt = dir / "lameopt";
	SetEnvironmentVariableW(L"FAKE_LAME_LAMEOPT", lameopt.c_str());
	for (const LameCall &c : cases) {
		SCOPED_TRACE(c.name + " " + ::testing::PrintToString(c.caller) + " LAMEOPT=" + c.lameopt);
		ScratchCopy program(tools / c.name);
		write_file(tools / (fs::path(c.name).stem().string() + ".cfg"), "-b 96 --cbr\r\n");
		fs::remove(log);
		fs::remove(lameopt);
		SetEnvironmentVariableW(L"LAMEOPT", c.lameopt.empty() ? nullptr : wide(c.lameopt).c_str());
		const Outcome o = run(program.path, concat({program.path.string()}, c.caller), work, dir);
		EXPECT_EQ(o.code, 0u) << o.err;
		expect_lame_args(c.lame);
		EXPECT_EQ(o.err.rfind("Calling lame with parameters: ", 0) == 0, c.echo) << o.err;
		if (!c.echo) {
			EXPECT_EQ(o.err, "");
		}
		EXPECT_EQ(fs::exists(lameopt), c.lameopt_reaches_lame);
	}
}

struct Uncarried {
	const char *what;
	std::string options;  // lame.cfg beside lame.exe; empty for none
	std::string batch;    // a directory, before the stand-in's on PATH, with a lame.bat
	bool runs;
};

// What cmd.exe cannot carry (a title such as 12" Mix) goes to lame.exe started directly,
// where the options ask nothing of cmd.exe; otherwise it is refused, with one line naming it.
TEST_F(Kelpa, InstalledAsLameCarriesWhatCmdCannot)
{
	const std::string title = "12\" Mix & \"%PATH%\" \\\"\\ (live)\t^!\\";
	const Uncarried cases[] = {
		{"the default options", "", "", true},
		{"plain options", "-V 2 --tc \"a b\"", "", true},
		{"options for cmd.exe", "--tc %OS%", "", false},
		{"a lame that only cmd.exe can run", "", "batch", false},
	};
	ScratchCopy program(tools / "lame.exe");
	for (const Uncarried &c : cases) {
		SCOPED_TRACE(c.what);
		fs::remove(tools / "lame.cfg");
		if (!c.options.empty())
			write_file(tools / "lame.cfg", c.options + "\r\n");
		fs::remove_all(dir / "batch");
		set_path(bin.wstring());
		if (!c.batch.empty()) {
			fs::create_directories(dir / c.batch);
			write_file(dir / c.batch / "lame.bat", "@echo batch>%~dp0ran\r\n");
			set_path((dir / c.batch).wstring() + L";" + bin.wstring());
		}
		fs::remove(log);
		const Outcome o = run(program.path, {program.path.string(), "--tt", title, "-V2", "in put.wav"}, work, dir);
		if (c.runs) {
			EXPECT_EQ(o.code, 0u) << o.err;
			const Args options = c.options.empty() ? default_options : Args{"-V", "2", "--tc", "a b"};
			expect_lame_args(concat(concat({"--tt", title}, options), {"in put.wav"}));
		} else {
			EXPECT_EQ(o.code, 2u);
			EXPECT_EQ(o.err, "kelpa: " + title + ": a double quote cannot be passed through cmd.exe\r\n");
			EXPECT_FALSE(lame_args());
			EXPECT_FALSE(fs::exists(dir / "batch/ran"));
		}
	}
}

TEST_F(Kelpa, InstalledAsLameEchoesTheDirectCommand)
{
	ScratchCopy program(tools / "lame.exe");
	const Outcome o = run(program.path, {program.path.string(), "--tt", "12\" Mix\\", "in.wav"}, work, dir);
	EXPECT_EQ(o.code, 0u);
	EXPECT_EQ(o.err, "Calling lame with parameters: --tt \"12\\\" Mix\\\\\" --alt-preset standard in.wav \r\n");
}

std::string narrow(const std::wstring &text)
{
	const int length = static_cast<int>(text.size());
	const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
	std::string result(static_cast<std::size_t>(size), '\0');
	WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr, nullptr);
	return result;
}

// A file of UTF-16LE text that the stand-in wrote, in UTF-8.
std::string read_utf16_file(const fs::path &path)
{
	const std::string bytes = read_file(path);
	return narrow(std::wstring(reinterpret_cast<const wchar_t *>(bytes.data()), bytes.size() / 2));
}

struct Route {
	std::string options;  // kelpa.cfg's line
	std::string parent;   // the program that starts lame.exe
	Args lame;
	std::string echo;  // what follows the options in the echo line
};

// cmd.exe stands between kelpa.exe and lame.exe only for options that ask something of it.
TEST_F(Kelpa, PlainOptionsStartLameDirectly)
{
	const std::string name = "100% Pure Love!.wav";
	const Route cases[] = {
		{"", "kelpa.exe", concat(default_options, {name, "out.mp3"}), " \"100% Pure Love!.wav\" out.mp3"},
		{"-V 2 --tt \"Rock & Roll (live) <1> ^ |\"", "kelpa.exe",
		 {"-V", "2", "--tt", "Rock & Roll (live) <1> ^ |", name, "out.mp3"}, " \"100% Pure Love!.wav\" out.mp3"},
		{"--tt %OS%", "cmd.exe", {"--tt", "Windows_NT", name, "out.mp3"}, " \"100%%cd:~,% Pure Love!.wav\" out.mp3"},
		{"-V 2 --tt \"!x!\"", "cmd.exe", {"-V", "2", "--tt", "!x!", name, "out.mp3"},
		 " \"100%%cd:~,% Pure Love!.wav\" out.mp3"},
		{"-V 2 2>NUL", "cmd.exe", {"-V", "2", name, "out.mp3"}, " \"100%%cd:~,% Pure Love!.wav\" out.mp3"},
	};
	const fs::path parent = dir / "parent";
	SetEnvironmentVariableW(L"FAKE_LAME_PARENT", parent.c_str());
	// cmd.exe is the one COMSPEC names, or without it the one in the system folder.
	const std::wstring comspec = [] {
		std::wstring value(32767, L'\0');
		value.resize(GetEnvironmentVariableW(L"COMSPEC", value.data(), static_cast<DWORD>(value.size())));
		return value;
	}();
	for (const bool without_comspec : {false, true}) {
		SetEnvironmentVariableW(L"COMSPEC", without_comspec ? nullptr : comspec.c_str());
		for (const Route &c : cases) {
			SCOPED_TRACE(c.options + (without_comspec ? " (COMSPEC unset)" : ""));
			fs::remove(tools / "kelpa.cfg");
			if (!c.options.empty())
				write_file(tools / "kelpa.cfg", c.options + "\r\n");
			fs::remove(log);
			fs::remove(parent);
			const Outcome o = kelpa({name, "out.mp3"});
			EXPECT_EQ(o.code, 0u) << o.err;
			expect_lame_args(c.lame);
			EXPECT_EQ(read_utf16_file(parent), c.parent);
			EXPECT_EQ(o.err, "Calling lame with parameters: " +
			                     (c.options.empty() ? "--alt-preset standard" : c.options) + c.echo + "\r\n");
		}
	}
	SetEnvironmentVariableW(L"COMSPEC", comspec.c_str());
}

enum class LameLies { beside_kelpa, on_path, on_path_long };

struct Folder {
	std::string folder;  // where kelpa.exe lies
	std::string options;
	LameLies lame;
	Args given;                           // the options lame.exe gets
	std::string kelpa_name = "kelpa.exe";  // lame.exe: installed as lame, first on PATH
};

// A folder name whose full path under that one is longer than MAX_PATH (260), in parts of 100.
std::string longer_than_max_path(const fs::path &under)
{
	std::string folder;
	while ((under / folder).wstring().size() <= MAX_PATH)
		folder += (folder.empty() ? "" : "\\") + std::string(99, 'k') + "_";
	return folder;
}

// Removes a tree that may hold paths longer than MAX_PATH, which Windows' own calls reach and the
// C runtime's (under std::filesystem) do not.
void remove_long(const std::wstring &tree)
{
	WIN32_FIND_DATAW found;
	const HANDLE search = FindFirstFileW((tree + L"\\*").c_str(), &found);
	if (search != INVALID_HANDLE_VALUE) {
		do {
			const std::wstring name = found.cFileName, path = tree + L"\\" + name;
			if (name == L"." || name == L"..")
				continue;
			if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
				remove_long(path);
			else
				DeleteFileW(path.c_str());
		} while (FindNextFileW(search, &found));
		FindClose(search);
	}
	RemoveDirectoryW(tree.c_str());
}

// Writes a file whose path may be longer than MAX_PATH (see remove_long).
void write_long(const fs::path &path, const std::string &contents)
{
	const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
	DWORD written = 0;
	ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
	EXPECT_TRUE(WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr));
	CloseHandle(file);
}

// Why this system cannot tell the folder that an open file lies in (kelpa's check of who may change
// the folder of an options line with commands); empty when it can.
std::string folder_unknown(const fs::path &file)
{
	const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	std::wstring path(32768, L'\0');
	const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
	const DWORD error = GetLastError();
	CloseHandle(handle);
	return length == 0 ? "GetFinalPathNameByHandleW fails (error " + std::to_string(error) + ")" : "";
}

// Runs kelpa.exe from a folder under dir (lame.exe where the row says), and checks what lame.exe
// gets; says why not where this system cannot run the row.
std::string Kelpa::run_in_folder(const Folder &c)
{
	const fs::path folder = dir / c.folder;
	const fs::path lame_folder = c.lame == LameLies::beside_kelpa ? folder
	                             : c.lame == LameLies::on_path    ? bin
	                                                              : dir / "path" / c.folder;
	remove_long((dir / fs::path(c.folder).begin()->string()).wstring());
	remove_long((dir / "path").wstring());
	fs::create_directories(folder);
	fs::create_directories(lame_folder);
	fs::copy_file(built_kelpa(), folder / c.kelpa_name);
	fs::copy_file(FAKE_LAME, lame_folder / "lame.exe", fs::copy_options::overwrite_existing);
	const std::wstring path = c.lame == LameLies::beside_kelpa ? (dir / "empty").wstring() : lame_folder.wstring();
	set_path(c.kelpa_name == "lame.exe" ? folder.wstring() + L";" + path : path);
	if (!c.options.empty())
		write_long(folder / "kelpa.cfg", c.options + "\r\n");
	const fs::path lame = lame_folder / "lame.exe";
	if (lame.wstring().size() > MAX_PATH) {
		Started probe = start_line(lame, L"lame", work, dir);
		finish(probe);
		if (probe.process.hProcess == nullptr)
			return "CreateProcessW fails (error " + std::to_string(probe.error) + ")";
	}
	if ((folder / "kelpa.cfg").wstring().size() > MAX_PATH && c.options == "--tc %OS%")
		if (std::string why = folder_unknown(folder / "kelpa.cfg"); !why.empty())
			return why;
	fs::remove(log);
	// By a name relative to its folder, which works wherever the full path does, and under Wine too.
	const fs::path here = fs::current_path();
	fs::current_path(folder);
	const Args names = {(folder / "my song.wav").string(), (folder / "my song.mp3").string()};
	const Outcome o = run(c.kelpa_name, concat({(folder / c.kelpa_name).string()}, names), work, dir);
	fs::current_path(here);
	EXPECT_EQ(o.code, 0u) << o.err;
	expect_lame_args(concat(c.given, names));
	return "";
}

// lame.exe beside kelpa.exe is started by its path, whatever the folder's name holds, on each route.
// In a folder whose path is longer than MAX_PATH, kelpa.exe reads the options beside it, and names
// longer than MAX_PATH arrive exactly. Wine 8 starts no program by an absolute path longer than
// MAX_PATH (CreateProcessW fails with error 2 or 3, with \\\\?\\ or a short 8.3 name too), but does
// start one by a name relative to a current folder that long, and the program's GetModuleFileNameW
// then gives its whole path: so kelpa.exe is started that way.
TEST_F(Kelpa, LameBesideKelpaInAnyFolder)
{
	const std::string long_folder = longer_than_max_path(dir);
	const Args tc = {"--tc", "Windows_NT"};
	const Folder cases[] = {
		{"tools (x86)", "", LameLies::beside_kelpa, default_options},
		{"tools (x86)", "--tc %OS%", LameLies::beside_kelpa, tc},
		{"my tools & co", "", LameLies::beside_kelpa, default_options},
		{"my tools & co", "--tc %OS%", LameLies::beside_kelpa, tc},
		{"a&b", "--tc %OS%", LameLies::beside_kelpa, tc},
		{"(x)", "--tc %OS%", LameLies::beside_kelpa, tc},
		{long_folder, "", LameLies::on_path, default_options},
		{long_folder, "-V 2", LameLies::on_path, {"-V", "2"}},
		// Known by its own path, it passes itself over.
		{long_folder, "", LameLies::on_path, default_options, "lame.exe"},
	};
	for (const Folder &c : cases) {
		SCOPED_TRACE(c.folder + " | " + c.options);
		EXPECT_EQ(run_in_folder(c), "");
	}
	remove_long((dir / fs::path(long_folder).begin()->string()).wstring());
}

// In a folder longer than MAX_PATH, lame.exe beside kelpa.exe or along PATH in such a folder is
// found and run, and a line with commands is read once kelpa.exe knows who may change its folder.
// Wine 8 cannot start a program by such a path, nor name the folder of a file there
// (GetFinalPathNameByHandleW fails with error 234 whatever its buffer): the rows that this system
// cannot run are skipped, and named.
TEST_F(Kelpa, LameInAFolderLongerThanMaxPath)
{
	const std::string long_folder = longer_than_max_path(dir);
	const Args tc = {"--tc", "Windows_NT"};
	const Folder cases[] = {
		{long_folder, "--tc %OS%", LameLies::on_path, tc},
		{long_folder, "-V 2", LameLies::beside_kelpa, {"-V", "2"}},
		{long_folder, "", LameLies::on_path_long, default_options},
		{long_folder, "--tc %OS%", LameLies::on_path_long, tc},
	};
	std::vector<std::string> not_run;
	for (const Folder &c : cases) {
		const std::string row = (c.lame == LameLies::beside_kelpa ? "lame.exe beside kelpa.exe"
		                         : c.lame == LameLies::on_path    ? "lame.exe on PATH"
		                                                          : "lame.exe on PATH in a folder as long") +
		                        (c.options.empty() ? "" : ", " + c.options);
		SCOPED_TRACE(row);
		if (const std::string why = run_in_folder(c); !why.empty())
			not_run.push_back(row + ": " + why);
	}
	remove_long((dir / fs::path(long_folder).begin()->string()).wstring());
	remove_long((dir / "path").wstring());
	if (!not_run.empty())
		GTEST_SKIP() << "this system cannot run these rows in a folder longer than MAX_PATH (Wine 8 cannot): "
		             << ::testing::PrintToString(not_run);
}

// A lame.exe that is no program: kelpa cannot start it (126), as cmd.exe could not.
TEST_F(Kelpa, LameThatIsNoProgramCannotRun)
{
	write_file(tools / "lame.exe", "not a program\r\n");
	set_path((dir / "empty").wstring());
	const Outcome o = kelpa({"in.wav"});
	EXPECT_EQ(o.code, 126u);
	EXPECT_EQ(o.err.rfind("Calling lame with parameters: --alt-preset standard in.wav \r\nkelpa: lame: ", 0), 0u)
	    << o.err;
	EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 2) << o.err;
}

struct Ripper {
	const char *what;
	Args caller;  // after the program's path
	Args lame;
};

// The folder the zip unpacks to, with lame.exe added: foobar2000 and EAC pointed at
// lame-kelpa.exe, from any current folder, with no PATH to find lame.exe by.
TEST_F(Kelpa, OneFolderForFoobar2000AndEac)
{
	const fs::path folder = dir / "kelpa-1.0.0-windows-x86_64";
	fs::create_directories(folder);
	fs::copy_file(built_kelpa(), folder / "lame-kelpa.exe");
	fs::copy_file(FAKE_LAME, folder / "lame.exe");
	write_file(folder / "lame-kelpa.cfg", "-V 0\r\n");
	set_path(L"C:\\windows\\system32");
	const std::string source = (work / "01 Caf\xC3\xA9 & Co (100%).wav").string();
	const std::string dest = (work / "01 Caf\xC3\xA9 & Co (100%).mp3").string();
	const Ripper cases[] = {
		{"foobar2000", {"-S", "--noreplaygain", "-V", "2", "-", dest}, {"-S", "-V", "0", "-", dest}},
		{"Exact Audio Copy",
		 {"-V", "2", "--tt", "Caf\xC3\xA9 & Co", "--ta", "Bj\xC3\xB6rk", "--tl", "Debut", "--ty", "1993", "--tn", "1",
		  source, dest},
		 {"--tt", "Caf\xC3\xA9 & Co", "--ta", "Bj\xC3\xB6rk", "--tl", "Debut", "--ty", "1993", "--tn", "1", "-V", "0",
		  source, dest}},
	};
	const fs::path parent = dir / "parent";
	SetEnvironmentVariableW(L"FAKE_LAME_PARENT", parent.c_str());
	for (const Ripper &c : cases) {
		SCOPED_TRACE(c.what);
		fs::remove(log);
		const fs::path program = folder / "lame-kelpa.exe";
		const Outcome o = run(program, concat({program.string()}, c.caller), work, dir);
		EXPECT_EQ(o.code, 0u) << o.err;
		expect_lame_args(c.lame);
		EXPECT_EQ(read_utf16_file(parent), "lame-kelpa.exe");
	}
}

// A second of a 440 Hz tone, 16-bit stereo at 44.1 kHz, as a WAV file.
std::string tone_wav()
{
	constexpr std::uint32_t rate = 44100, frames = rate, data = frames * 4;
	std::string wav = "RIFF";
	const auto put = [&wav](std::uint32_t value, int bytes) {
		for (int i = 0; i < bytes; i++)
			wav += static_cast<char>((value >> (8 * i)) & 0xFFU);
	};
	put(36 + data, 4);
	wav += "WAVEfmt ";
	put(16, 4);
	put(1, 2);  // PCM
	put(2, 2);
	put(rate, 4);
	put(rate * 4, 4);
	put(4, 2);
	put(16, 2);
	wav += "data";
	put(data, 4);
	for (std::uint32_t i = 0; i < frames; i++) {
		const auto sample = static_cast<std::int16_t>(10000 * std::sin(2 * 3.14159265358979 * 440 * i / rate));
		put(static_cast<std::uint16_t>(sample), 2);
		put(static_cast<std::uint16_t>(sample), 2);
	}
	return wav;
}

struct RealCall {
	const char *what;
	std::string program;  // kelpa.exe, or lame-kelpa.exe for lame's reading
	Args caller;          // "{out}" for the output's name
	Args lame;            // what lame.exe is given when run directly with kelpa's options
	bool from_stdin = false;
	bool to_stdout = false;
};

// With the real lame.exe (LAME from Debian's sources, built with MinGW-w64): whatever kelpa.exe
// gives it on either route, lame.exe makes what it makes run directly with the options kelpa chose.
TEST_F(Kelpa, RealLameMakesWhatItMakesDirectly)
{
	if (*built_lame_exe() == '\0')
		GTEST_SKIP() << "no lame.exe for Windows: configure with -DKELPA_WINDOWS_LAME=path (scripts/windows-lame)";
	fs::copy_file(built_lame_exe(), bin / "lame.exe", fs::copy_options::overwrite_existing);
	const std::string name = "\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9 100% & co.wav";
	write_file(work / fs::u8path(name), tone_wav());
	write_file(work / "tone.wav", tone_wav());
	ASSERT_EQ(run(bin / "lame.exe", {"lame", "--quiet", "tone.wav", "in.mp3"}, work, dir).code, 0u);
	fs::copy_file(built_kelpa(), tools / "lame-kelpa.exe");
	const std::string title = "Rock & Roll 100% (live) ^ !";
	const RealCall calls[] = {
		{"file names", "kelpa.exe", {"-b", "192", name, "{out}"}, {name, "{out}"}},
		{"foobar2000: the sound on standard input", "lame-kelpa.exe", {"-S", "--noreplaygain", "-V", "2", "-", "{out}"},
		 {"-S", "-", "{out}"}, true},
		{"the MP3 on standard output", "lame-kelpa.exe", {"--quiet", "-V", "2", name, "-"}, {"--quiet", name, "-"},
		 false, true},
		{"tags", "lame-kelpa.exe", {"--tt", title, "--ta", "Bj\xC3\xB6rk", "--tn", "1/9", name, "{out}"},
		 {"--tt", title, "--ta", "Bj\xC3\xB6rk", "--tn", "1/9", name, "{out}"}},
		{"--decode", "lame-kelpa.exe", {"--decode", "in.mp3", "{out}"}, {"--decode", "in.mp3", "{out}"}},
	};
	const std::pair<std::string, Args> routes[] = {
		{"-b 96 --cbr", {"-b", "96", "--cbr"}},
		{"-b 96 --cbr --tc %OS%", {"-b", "96", "--cbr", "--tc", "Windows_NT"}},
	};
	const auto output = [](const Args &args, const std::string &out) {
		Args result;
		for (const std::string &arg : args)
			result.push_back(arg == "{out}" ? out : arg);
		return result;
	};
	for (const auto &[options, words] : routes) {
		// One file for both names, as installed: lame-kelpa.exe has none of its own.
		write_file(tools / "kelpa.cfg", options + "\r\n");
		for (const RealCall &c : calls) {
			SCOPED_TRACE(options + " | " + c.what);
			const bool decode = c.lame.front() == "--decode";
			// lame.exe's reading: what the caller keeps, then the options; kelpa's: the options first.
			Args direct = c.lame;
			if (!decode) {
				const auto at = c.program == "kelpa.exe" ? direct.begin() : direct.end() - 2;
				direct.insert(at, words.begin(), words.end());
			}
			const fs::path input = c.from_stdin ? work / "tone.wav" : fs::path(L"NUL");
			const fs::path program = tools / c.program;
			fs::remove(work / "kelpa.out");
			fs::remove(work / "lame.out");
			const Outcome k = run(program, concat({program.string()}, output(c.caller, "kelpa.out")), work, dir, input);
			ASSERT_EQ(k.code, 0u) << k.err;
			const Outcome l = run(bin / "lame.exe", concat({"lame"}, output(direct, "lame.out")), work, dir, input);
			ASSERT_EQ(l.code, 0u) << l.err;
			const std::string made = c.to_stdout ? k.out : read_file(work / "kelpa.out");
			EXPECT_GT(made.size(), 1000u);
			EXPECT_TRUE(made == (c.to_stdout ? l.out : read_file(work / "lame.out")))
			    << "kelpa.exe's output differs from lame.exe's";
		}
	}
}

// A pattern that two WAVs match leaves both as they were, typed to kelpa.exe or to lame.exe.
TEST_F(Kelpa, PatternOverwritesNothing)
{
	if (*built_lame_exe() == '\0')
		GTEST_SKIP() << "no lame.exe for Windows: configure with -DKELPA_WINDOWS_LAME=path (scripts/windows-lame)";
	fs::copy_file(built_lame_exe(), bin / "lame.exe", fs::copy_options::overwrite_existing);
	const std::string wav = tone_wav();
	for (const fs::path &program : {tools / "kelpa.exe", bin / "lame.exe"}) {
		SCOPED_TRACE(program.string());
		write_file(work / "a.wav", wav);
		write_file(work / "b.wav", wav);
		(void)run(program, {program.filename().string(), "*.wav"}, work, dir);
		EXPECT_EQ(read_file(work / "a.wav"), wav);
		EXPECT_EQ(read_file(work / "b.wav"), wav);
	}
}

// With the real lame.exe: one WAV dropped on either name makes its MP3 beside it; two make none
// and leave both as they were.
TEST_F(Kelpa, DropOfWavFiles)
{
	if (*built_lame_exe() == '\0')
		GTEST_SKIP() << "no lame.exe for Windows: configure with -DKELPA_WINDOWS_LAME=path (scripts/windows-lame)";
	const fs::path folder = dir / "kelpa";
	fs::create_directories(folder);
	fs::copy_file(built_lame_exe(), folder / "lame.exe");
	set_path(L"C:\\windows\\system32");
	const std::string wav = tone_wav();
	const fs::path first = work / "a.wav", second = work / "b.wav", mp3 = work / "a.mp3";
	for (const std::string name : {"kelpa", "lame-kelpa"}) {
		SCOPED_TRACE(name);
		const fs::path program = folder / (name + ".exe");
		fs::copy_file(built_kelpa(), program);
		write_file(folder / (name + ".cfg"), "-b 128\r\n");
		write_file(first, wav);
		write_file(second, wav);
		fs::remove(mp3);
		const Outcome two = run(program, {program.string(), first.string(), second.string()}, folder, dir);
		EXPECT_EQ(two.code, 2u);
		EXPECT_EQ(read_file(first), wav);
		EXPECT_EQ(read_file(second), wav);
		const Outcome one = run(program, {program.string(), first.string()}, folder, dir);
		EXPECT_EQ(one.code, 0u) << one.err;
		EXPECT_EQ(read_file(first), wav);
		EXPECT_EQ(read_file(mp3).substr(0, 1), "\xFF") << "an MP3 frame first";
	}
}

}  // namespace
