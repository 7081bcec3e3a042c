// A stand-in for OBS Studio's program, for the tests of the real-OBS harness (scripts/lib/isolated-obs.sh):
// started, stopped and read from its core as an OBS is, it ends each start as VEXRA_TEST_ENDINGS says.
//   --version   prints a version line as OBS does
//   otherwise   writes a log where OBS writes its own (the lines the harness waits for), loads the
//               plug-in from the per-user plug-in folder as OBS does, waits for SIGINT and ends so:
// VEXRA_TEST_ENDINGS lists the ending of each start, separated by ','; the starts are counted in the home
// ("starts" beside OBS's settings), and a start past the list exits cleanly:
//   clean     exits with status 0, as OBS does
//   obs       crashes at exit in its own code, as OBS 30.2.3 sometimes does
//   plug-in   crashes at exit in the plug-in's code
//   running   crashes before it is asked to stop
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
int *volatile nowhere = nullptr;

// Not inlined, so the crash has a frame of this program's own.
[[gnu::noinline]] void crash_here()
{
	*nowhere = 1;
}

std::string config_folder()
{
	const char *config = std::getenv("XDG_CONFIG_HOME");
	const char *home = std::getenv("HOME");
	return (config ? std::string(config) : std::string(home ? home : ".") + "/.config") + "/obs-studio";
}

int count_start(const std::string &folder)
{
	int starts = 0;
	std::ifstream(folder + "/starts") >> starts;
	std::ofstream(folder + "/starts") << ++starts << "\n";
	return starts;
}

std::string ending_of(int start)
{
	const char *endings = std::getenv("VEXRA_TEST_ENDINGS");
	std::stringstream list(endings ? endings : "");
	std::string ending;
	for (int i = 0; i < start && std::getline(list, ending, ',');)
		if (++i == start)
			return ending;
	return "clean";
}
} // namespace

int main(int argc, char **argv)
{
	if (argc > 1 && std::string(argv[1]) == "--version") {
		std::puts("OBS Studio - 30.2.3 (a stand-in that crashes)");
		return 0;
	}
	const std::string folder = config_folder();
	const std::string ending = ending_of(count_start(folder));
	sigset_t interrupt;
	sigemptyset(&interrupt);
	sigaddset(&interrupt, SIGINT);
	sigprocmask(SIG_BLOCK, &interrupt, nullptr);

	void *plugin = dlopen((folder + "/plugins/vexra/bin/64bit/vexra.so").c_str(), RTLD_NOW);
	std::filesystem::create_directories(folder + "/logs");
	{
		std::ofstream log(folder + "/logs/start-" + std::to_string(getpid()) + ".txt");
		log << "00:00:00.000: OBS 30.2.3 (a stand-in that crashes)\n"
		    << "00:00:00.000:     vexra.so\n"
		    << "00:00:00.000: ==== Startup complete ===============================================\n"
		    << "00:00:00.000: [vexra-probe] done.\n";
	}
	if (ending == "running")
		crash_here();
	int signal = 0;
	sigwait(&interrupt, &signal);
	if (ending == "obs")
		crash_here();
	if (ending == "plug-in" && plugin) {
		auto crash = reinterpret_cast<void (*)()>(dlsym(plugin, "vexra_test_crash"));
		if (crash)
			crash();
	}
	std::ofstream(folder + "/logs/start-" + std::to_string(getpid()) + ".txt", std::ios::app)
		<< "00:00:01.000: Number of memory leaks: 0\n";
	return 0;
}
