// Timing the theme installation with the plug-in's own code.
//
//   vexra_bench generate OUT.pack [--size-mb N] [--entries N] [--sources N]
//       a theme archive: incompressible media, JSON files and a data.json with N sources
//   vexra_bench extract ARCHIVE OUTDIR
//       unpacks any zip archive with the plug-in's archive reader, timing only the extraction (open,
//       entry checks, writing) inside the process, with the growth of the peak resident memory
//   vexra_bench import DATA.json
//       the plug-in's own part of the import: read the collection, fill it in, write it
//   vexra_bench install URL|ARCHIVE [--no-import]
//       the whole installation through the installer dialog and its worker, in the test host:
//       download (skipped for a local ARCHIVE, which goes through the local theme switch),
//       extraction and import, each timed, with the peak resident memory of each step, the longest
//       gap of a timer on the user-interface thread in each step and the progress updates it received.
//       --no-import cancels once the files are unpacked (the worker removes them again). A download
//       that breaks off also prints how often it was retried and the seconds it waited for that.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QEventLoop>
#include <QLabel>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <obs-module.h>
#include <obs.hpp>

#include "obs_host.hpp"
#include "support/archive_writer.hpp"
#include "support/linked_plugin.hpp"
#include "frontend/dialogs/installer.hpp"
#include "theme/installer_thread.hpp"
#include "theme/scene_import.hpp"
#include "theme/theme_workers.hpp"
#include "util/archive_error.hpp"
#include "util/zip.hpp"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {
long arg_long(std::vector<std::string> &args, const std::string &flag, long fallback)
{
	for (size_t i = 0; i + 1 < args.size(); ++i)
		if (args[i] == flag)
			return std::stol(args[i + 1]);
	return fallback;
}

// Peak resident memory since the last reset, in KiB.
long peak_kib()
{
	std::ifstream status("/proc/self/status");
	std::string line;
	while (std::getline(status, line))
		if (line.rfind("VmHWM:", 0) == 0)
			return std::stol(line.substr(6));
	return -1;
}

long resident_kib()
{
	std::ifstream status("/proc/self/status");
	std::string line;
	while (std::getline(status, line))
		if (line.rfind("VmRSS:", 0) == 0)
			return std::stol(line.substr(6));
	return -1;
}

void reset_peak()
{
	std::ofstream("/proc/self/clear_refs") << "5";
}

nlohmann::json big_collection(long sources)
{
	nlohmann::json list = nlohmann::json::array();
	nlohmann::json items = nlohmann::json::array();
	for (long i = 0; i < sources; ++i) {
		std::string name = "Source " + std::to_string(i);
		nlohmann::json source = {
			{"id", i % 2 ? "image_source" : "browser_source"},
			{"name", name},
			{"settings",
			 i % 2 ? nlohmann::json{{"file", "<REPLACE|ME>/media/" + std::to_string(i % 300) + ".png"}}
			       : nlohmann::json{{"url",
						 "https://www.localhost/obs/browser-source/alerts?token=<machine-token>"},
						{"width", 800},
						{"height", 600},
						{"css", "body { background: transparent; }"}}},
			{"filters",
			 {{{"id", "mask_filter"},
			   {"name", "Mask"},
			   {"settings", {{"image_path", "<REPLACE|ME>/mask.png"}}}}}}};
		list.push_back(source);
		items.push_back({{"name", name}, {"pos", {{"x", i % 1920}, {"y", i % 1080}}}});
	}
	list.push_back({{"id", "scene"}, {"name", "Scene"}, {"settings", {{"items", items}}}});
	return {{"name", "Benchmark"},
		{"current_scene", "Scene"},
		{"sources", list},
		{"transitions", nlohmann::json::array()}};
}

int generate(std::vector<std::string> args)
{
	if (args.empty())
		throw std::invalid_argument("generate needs an output file");
	fs::path out = args[0];
	long size_mb = arg_long(args, "--size-mb", 90);
	long entries = std::max(arg_long(args, "--entries", 370), 2L);
	long sources = arg_long(args, "--sources", 10000);

	std::vector<vexra::test::archive_entry> files;
	files.push_back({"data.json", big_collection(sources).dump(2)});
	long json_files = std::max(1L, (entries - 1) / 6);
	long media_files = std::max(1L, entries - 1 - json_files);
	long media_bytes = size_mb * 1024 * 1024 - static_cast<long>(files[0].content.size());
	std::mt19937_64 random(42);
	for (long i = 0; i < json_files; ++i) {
		nlohmann::json settings;
		for (int k = 0; k < 40; ++k)
			settings["key" + std::to_string(k)] = "value " + std::to_string(i * k);
		files.push_back({"config/" + std::to_string(i) + ".json", settings.dump(2)});
	}
	for (long i = 0; i < media_files; ++i) {
		// Sizes vary from a tenth to nearly twice the average, like a mix of images, sounds and videos.
		long share = std::max(1L, media_bytes / media_files);
		long size = share / 10 + static_cast<long>(random() % static_cast<unsigned long>(share * 18 / 10));
		std::string bytes(static_cast<size_t>(size), '\0');
		for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
			uint64_t word = random();
			std::memcpy(&bytes[at], &word, 8);
		}
		files.push_back({"media/" + std::to_string(i) + (i % 3 ? ".png" : ".webm"), std::move(bytes)});
	}
	vexra::test::write_archive(out, files);
	std::cout << "wrote " << out.string() << ": " << files.size() << " entries, " << fs::file_size(out)
		  << " bytes, data.json with " << sources << " sources\n";
	return 0;
}

// Only the extraction is timed: opening the archive, checking its entries and writing them, as the
// installer's worker does, without the process's start (loading libobs and Qt) around it.
int extract(std::vector<std::string> args)
{
	if (args.size() < 2)
		throw std::invalid_argument("extract needs an archive and an output folder");
	const long baseline = resident_kib();
	reset_peak();
	auto start = clock_type::now();
	uint64_t reports = 0;
	size_t count = 0;
	try {
		vexra::util::zip archive(args[0], args[1]);
		auto entries = archive.entries();
		count = entries.size();
		for (const auto &item : entries)
			archive.extract(item, [&reports](size_t, size_t) { ++reports; });
	} catch (const vexra::util::archive_error &refused) {
		std::printf("refused %s%s%s\n", refused.what(), refused.detail().empty() ? "" : " ",
			    refused.detail().c_str());
		return 3;
	}
	double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
	const long peak = peak_kib();
	std::printf("phase extract %.3f s peak %ld KiB growth %ld KiB\n", seconds, peak, peak - baseline);
	std::printf("baseline %ld KiB\n", baseline);
	std::printf("entries %zu progress-calls %llu\n", count, static_cast<unsigned long long>(reports));
	return 0;
}

// What the user-interface thread lived through: a timer on it records every gap between two of its
// ticks (a gap much longer than the interval is a stall the user sees), and the progress updates that
// reached it.
class ui_watch {
public:
	static constexpr int interval_ms = 5;

	explicit ui_watch(QObject *context) : timer(context)
	{
		timer.setTimerType(Qt::PreciseTimer);
		timer.setInterval(interval_ms);
		QObject::connect(&timer, &QTimer::timeout, context, [this] {
			const auto now = clock_type::now();
			gaps.push_back({now, now - last});
			last = now;
		});
		last = clock_type::now();
		timer.start();
	}

	// Gaps count from now on: what happened before (the dialog's construction) is measured on its own.
	void restart() { last = clock_type::now(); }

	// The longest gap that ended within [from, to), in milliseconds, and when it ended.
	std::pair<double, clock_type::time_point> longest(clock_type::time_point from, clock_type::time_point to) const
	{
		gap_record found{from, {}};
		for (const auto &gap : gaps)
			if (gap.end >= from && gap.end < to && gap.length > found.length)
				found = gap;
		return {std::chrono::duration<double, std::milli>(found.length).count(), found.end};
	}

private:
	struct gap_record {
		clock_type::time_point end;
		clock_type::duration length;
	};
	QTimer timer;
	clock_type::time_point last;
	std::vector<gap_record> gaps;
};

int install(std::vector<std::string> args)
{
	if (args.empty())
		throw std::invalid_argument("install needs an address or an archive");
	std::string source = args[0];
	bool local = source.find("://") == std::string::npos;
	// Without the import the installation is cancelled once the files are unpacked (the worker then
	// removes them), so download and extraction can be repeated without the front-end loading a collection.
	bool no_import = std::find(args.begin(), args.end(), "--no-import") != args.end();

	vexra::test::temporary_root root;
	fs::create_directories(root.path() / "tmp");
	setenv("TMPDIR", (root.path() / "tmp").c_str(), 1);
	std::string extra;
	if (local)
		extra = "\"3A7C0E19B5D2F4A86C1E03B7D9F27B6C8E6B0D13F7A92C5E4B8D06F1A3C7E952\":true,"
			"\"7D14E9A02C6F83B5E1A7049D3B6C28F5A0E4D71B9C35F82A6D0E47B1C93F5E08\":\"Benchmark\","
			"\"B2E70C4A19F6D83E5A0B27C9E4F1863D0A5C9B7E2F14D86A3C0E5B9F71D24A6C\":" +
			nlohmann::json(fs::absolute(source).string()).dump();
	vexra::test::obs_host::write_plugin_config(root, vexra::test::config_with_token(extra));
	vexra::test::host_options options;
	options.root = root;
	options.load_plugin = false;
	options.load_browser = false;
	auto host = std::make_unique<vexra::test::obs_host>(options);
	auto plugin = std::make_unique<vexra::test::linked_plugin>();
	long baseline = resident_kib();

	std::atomic<long> download_peak{-1}, extract_peak{-1}, import_peak{-1}, extract_base{-1};
	std::atomic<int64_t> downloaded{0}, extracted{0}, imported{0};
	std::atomic<bool> failed{false};
	auto now = [] { return clock_type::now().time_since_epoch().count(); };

	QObject ui_context;
	ui_watch watch(&ui_context);
	long download_updates = 0, extract_updates = 0;

	reset_peak();
	int64_t start = now();
	vexra::theme::theme_workers workers;
	auto *dialog =
		new vexra::frontend::dialogs::installer(QUrl(QString::fromStdString(source)), "Benchmark", "", workers);
	const int64_t opened = now();
	watch.restart();
	auto *worker = dialog->findChild<vexra::theme::installer_thread *>();
	if (!worker)
		throw std::runtime_error("the installer did not start its worker");
	using vexra::theme::installer_thread;
	// Direct connections: the moments are taken on the worker as it reports, not when the dialog gets round to it.
	QObject::connect(
		worker, &installer_thread::download_status, worker,
		[&](uint64_t, uint64_t, int64_t state) {
			if (state == static_cast<int64_t>(vexra::theme::download_state::complete)) {
				downloaded = now();
				download_peak = peak_kib();
				reset_peak();
				extract_base = resident_kib();
			}
		},
		Qt::DirectConnection);
	QObject::connect(
		worker, &installer_thread::install_status, worker,
		[&](bool complete) {
			if (!complete) {
				extracted = now();
				extract_peak = peak_kib();
				if (no_import)
					worker->cancel();
			}
			reset_peak();
		},
		Qt::DirectConnection);
	QObject::connect(
		worker, &installer_thread::error, worker, [&] { failed = true; }, Qt::DirectConnection);
	// A download that broke off waits before each retry; the first notice of a wait says how long.
	std::atomic<int> retries{0}, waited_s{0}, last_attempt{0};
	QObject::connect(
		worker, &installer_thread::download_waiting, worker,
		[&](int attempt, int, int seconds, bool) {
			if (attempt == last_attempt)
				return;
			last_attempt = attempt;
			++retries;
			waited_s += seconds;
		},
		Qt::DirectConnection);
	// Queued to the user-interface thread: counted as the dialog receives them.
	QObject::connect(
		worker, &installer_thread::download_status, &ui_context, [&] { ++download_updates; },
		Qt::QueuedConnection);
	QObject::connect(
		worker, &installer_thread::extract_status, &ui_context, [&] { ++extract_updates; },
		Qt::QueuedConnection);

	// The user-interface thread runs its own event loop, as OBS's does, until the dialog says how the
	// installation ended: the import runs on this thread once the worker is done.
	QEventLoop loop;
	QTimer ending;
	QObject::connect(&ending, &QTimer::timeout, &loop, [&] {
		if (dialog->running())
			return;
		imported = now();
		import_peak = peak_kib();
		loop.quit();
	});
	ending.start(ui_watch::interval_ms);
	QTimer::singleShot(600000, &loop, &QEventLoop::quit);
	loop.exec();
	host->process_events();
	const int64_t end = now();
	const bool installed = dialog->findChild<QLabel *>("status")->text() ==
			       QString::fromUtf8(obs_module_text("ThemeInstaller.State.Installed"));

	if (failed || extracted == 0 || (!no_import && !installed)) {
		std::cerr << "the installation failed (see the log above)\n";
		return 1;
	}
	if (downloaded == 0)
		downloaded = start; // local archives are complete at once
	auto seconds = [](int64_t from, int64_t to) {
		return std::chrono::duration<double>(clock_type::duration(to - from)).count();
	};
	auto at = [](int64_t moment) { return clock_type::time_point(clock_type::duration(moment)); };
	std::printf("phase download %.3f s peak %ld KiB\n", seconds(start, downloaded), download_peak.load());
	std::printf("download retries %d waited %d s\n", retries.load(), waited_s.load());
	std::printf("phase extract %.3f s peak %ld KiB growth %ld KiB\n", seconds(downloaded, extracted),
		    extract_peak.load(), extract_peak.load() - extract_base.load());
	if (!no_import)
		std::printf("phase import %.3f s peak %ld KiB\n", seconds(extracted, imported), import_peak.load());
	const auto in_download = watch.longest(at(start), at(downloaded));
	const auto in_extract = watch.longest(at(downloaded), at(extracted));
	const auto in_import = watch.longest(at(extracted), at(end + 1));
	auto since_start = [&](clock_type::time_point moment) {
		return std::chrono::duration<double>(moment - at(start)).count();
	};
	std::printf("ui opening-ms %.1f\n", seconds(start, opened) * 1000);
	std::printf("ui longest-gap-ms download %.1f extract %.1f import %.1f timer-ms %d\n", in_download.first,
		    in_extract.first, in_import.first, ui_watch::interval_ms);
	std::printf("ui longest-gap-ended-at-s download %.3f extract %.3f import %.3f\n",
		    since_start(in_download.second), since_start(in_extract.second), since_start(in_import.second));
	std::printf("ui updates download %ld extract %ld\n", download_updates, extract_updates);
	std::printf("baseline %ld KiB\n", baseline);
	std::fflush(stdout);
	// Tearing libobs down after it loaded thousands of sources of types it does not have takes long
	// and is not what is measured here: the process ends at once.
	std::_Exit(0);
}

// With libobs and the plug-in's configuration, as the installer's worker has them.
int import(std::vector<std::string> args)
{
	if (args.empty())
		throw std::invalid_argument("import needs a data.json");
	fs::path data_file = fs::absolute(args[0]);
	vexra::test::temporary_root root;
	vexra::test::obs_host::write_plugin_config(root, vexra::test::config_with_token());
	vexra::test::host_options options;
	options.root = root;
	options.load_plugin = false;
	options.load_browser = false;
	auto host = std::make_unique<vexra::test::obs_host>(options);
	auto plugin = std::make_unique<vexra::test::linked_plugin>();
	long baseline = resident_kib();
	fs::path output = root.path() / "collection.json";

	reset_peak();
	auto start = clock_type::now();
	{
		OBSDataAutoRelease data = obs_data_create_from_json_file(data_file.string().c_str());
		if (!data)
			throw std::runtime_error("cannot read " + data_file.string());
		vexra::theme::rewrite_collection(data, "Benchmark",
						 {vexra::theme::theme_folder_text(data_file.parent_path()),
						  "benchmark-token", vexra::theme::token_scope::current()});
		if (!obs_data_save_json_safe(data, output.string().c_str(), ".tmp", ".bk"))
			throw std::runtime_error("cannot write " + output.string());
	}
	double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
	std::printf("phase import %.3f s peak %ld KiB\n", seconds, peak_kib());
	std::printf("baseline %ld KiB\n", baseline);
	plugin.reset();
	host.reset();
	return 0;
}
} // namespace

int main(int argc, char **argv)
{
	std::vector<std::string> args(argv + 1, argv + argc);
	try {
		if (args.empty())
			throw std::invalid_argument("usage: vexra_bench generate|extract|install ...");
		std::string command = args.front();
		args.erase(args.begin());
		if (command == "generate")
			return generate(args);
		if (command == "extract")
			return extract(args);
		if (command == "install")
			return install(args);
		if (command == "import")
			return import(args);
		throw std::invalid_argument("unknown command " + command);
	} catch (const std::exception &error) {
		std::cerr << "vexra_bench: " << error.what() << "\n";
		return 2;
	}
}
