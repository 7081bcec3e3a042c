// vexra-double: the service double as a program of its own, for trying the
// plug-in by hand in a real OBS (scripts/run).
//
//   vexra-double --cert C --key K [--port N] [--port-file F]
//                [--theme NAME=FILE ...] [--releases JSON_FILE] [--detour PATH=NAME ...]
//                [--faults NAME=PLAN[,PLAN...] ...]
//
// --faults makes the downloads of a theme's archive fail as planned, to watch the plug-in resume and
// retry: e.g. --faults 'Neon=cut:1000000,503:2,ok' drops the first download after a megabyte, answers
// the next with 503 and Retry-After: 2, and serves every later one normally.

#include "service_double.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <pthread.h>

namespace {

struct options {
	std::string certificate;
	std::string key;
	int port = 0;
	std::string port_file;
	std::vector<std::pair<std::string, std::string>> themes; // name, archive file
	std::string releases_file;
	std::vector<std::pair<std::string, std::string>> detours;              // path, theme name
	std::map<std::string, std::vector<vexra::test::transfer_plan>> faults; // theme name, plans in order
};

const char usage[] =
	"usage: vexra-double --cert C --key K [--port N] [--port-file F]\n"
	"                    [--theme NAME=FILE ...] [--releases JSON_FILE] [--detour PATH=NAME ...]\n"
	"                    [--faults NAME=PLAN[,PLAN...] ...]\n"
	"  --detour PATH=NAME: a page at PATH, on any of the double's hosts, that sends the browser on to\n"
	"                      the store's download address of theme NAME (as a page elsewhere could)\n"
	"  --faults NAME=PLANS: how the downloads of theme NAME's archive go, one plan per request in\n"
	"                      order, the last repeating; repeated for one NAME, the plans add up. A PLAN is\n"
	"                      ok             the file, honouring Range and If-Range (ETag \"v1\")\n"
	"                      whole          the whole file with 200, whatever the Range\n"
	"                      cut:BYTES      the connection drops after BYTES of the body\n"
	"                      stall:BYTES:MS after BYTES, MS milliseconds of silence, then a drop\n"
	"                      STATUS[:SECS]  that status instead of the file, with Retry-After: SECS\n"
	"                      etag:VALUE     as ok, with another ETag (a changed file)\n"
	"                      range:TEXT     as ok, announcing Content-Range: TEXT on a 206\n";

// "cut:1000,503:2" -> two plans; a plan's own text holds no comma.
std::vector<vexra::test::transfer_plan> parse_plans(const std::string &text)
{
	std::vector<vexra::test::transfer_plan> plans;
	std::size_t start = 0;
	while (true) {
		auto comma = text.find(',', start);
		plans.push_back(vexra::test::transfer_plan::parse(text.substr(start, comma - start)));
		if (comma == std::string::npos)
			return plans;
		start = comma + 1;
	}
}

options parse(int argc, char **argv)
{
	options result;
	for (int i = 1; i < argc; ++i) {
		std::string flag = argv[i];
		if (flag == "--help" || flag == "-h") {
			std::cout << usage;
			std::exit(0);
		}
		if (i + 1 >= argc)
			throw std::invalid_argument("missing value after " + flag);
		std::string value = argv[++i];
		if (flag == "--cert") {
			result.certificate = value;
		} else if (flag == "--key") {
			result.key = value;
		} else if (flag == "--port") {
			result.port = std::stoi(value);
		} else if (flag == "--port-file") {
			result.port_file = value;
		} else if (flag == "--releases") {
			result.releases_file = value;
		} else if (flag == "--theme") {
			auto equals = value.find('=');
			if (equals == std::string::npos || equals == 0)
				throw std::invalid_argument("--theme needs NAME=FILE, got " + value);
			result.themes.emplace_back(value.substr(0, equals), value.substr(equals + 1));
		} else if (flag == "--detour") {
			auto equals = value.find('=');
			if (equals == std::string::npos || value[0] != '/')
				throw std::invalid_argument("--detour needs /PATH=NAME, got " + value);
			result.detours.emplace_back(value.substr(0, equals), value.substr(equals + 1));
		} else if (flag == "--faults") {
			auto equals = value.find('=');
			if (equals == std::string::npos || equals == 0)
				throw std::invalid_argument("--faults needs NAME=PLAN[,PLAN...], got " + value);
			auto plans = parse_plans(value.substr(equals + 1));
			auto &all = result.faults[value.substr(0, equals)];
			all.insert(all.end(), plans.begin(), plans.end());
		} else {
			throw std::invalid_argument("unknown option " + flag);
		}
	}
	if (result.certificate.empty() || result.key.empty())
		throw std::invalid_argument("--cert and --key are required");
	for (const auto &fault : result.faults) {
		auto named = [&](const auto &theme) { return theme.first == fault.first; };
		if (std::none_of(result.themes.begin(), result.themes.end(), named))
			throw std::invalid_argument("--faults for " + fault.first + ", which no --theme names");
	}
	return result;
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw std::runtime_error("cannot read " + path);
	return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Written under another name first, so a script polling for the file never
// reads half a number.
void write_port_file(const std::string &path, int port)
{
	auto partial = path + ".partial";
	{
		std::ofstream out(partial, std::ios::trunc);
		out << port << "\n";
		if (!out.flush())
			throw std::runtime_error("cannot write " + partial);
	}
	if (std::rename(partial.c_str(), path.c_str()) != 0)
		throw std::runtime_error("cannot rename " + partial + " to " + path);
}

std::string file_name(const std::string &path)
{
	auto slash = path.find_last_of('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

void publish(vexra::test::service_double &service, const options &opts)
{
	if (!opts.releases_file.empty())
		service.set_releases(read_file(opts.releases_file));
	int index = 0;
	std::map<std::string, std::string> archives;
	for (const auto &[name, file] : opts.themes) {
		auto path = "/themes/" + std::to_string(++index) + "/" + file_name(file);
		auto faults = opts.faults.find(name);
		auto plans = faults == opts.faults.end() ? std::vector{vexra::test::transfer_plan::normal()}
							 : faults->second;
		auto url = service.serve_archive(name, path, read_file(file), plans);
		archives[name] = url;
		std::cout << "theme \"" << name << "\" at " << url
			  << (faults == opts.faults.end() ? "" : " (with planned faults)") << std::endl;
	}
	for (const auto &[path, name] : opts.detours) {
		auto archive = archives.find(name);
		if (archive == archives.end())
			throw std::invalid_argument("--detour to an unknown theme " + name);
		const auto link =
			service.web_url(vexra::test::service_double::download_link(name, archive->second).substr(1));
		service.script("GET", path, {vexra::test::reply::redirect(link)});
		std::cout << "detour " << path << " -> " << link << std::endl;
	}
}

void log_request(const vexra::test::recorded_request &request, int status)
{
	std::ostringstream line;
	line << request.method << " " << request.header("Host") << " " << request.path;
	if (!request.query.empty())
		line << "?" << request.query;
	if (auto range = request.header("Range"); !range.empty())
		line << " [" << range << "]";
	line << " -> " << status << "\n";
	std::cout << line.str() << std::flush;
}

int run(const options &opts)
{
	// Block the stop signals before any server thread exists, so that only
	// sigwait below receives them.
	sigset_t stop_signals;
	sigemptyset(&stop_signals);
	sigaddset(&stop_signals, SIGINT);
	sigaddset(&stop_signals, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

	vexra::test::service_double service(opts.certificate, opts.key);
	service.set_logger(log_request);
	service.start(opts.port);
	publish(service, opts);
	if (!opts.port_file.empty())
		write_port_file(opts.port_file, service.port());
	std::cout << "listening on 127.0.0.1:" << service.port() << " (config: \"sandbox\": true, \"sandbox_url\": \""
		  << service.domain() << "\")" << std::endl;

	int received = 0;
	sigwait(&stop_signals, &received);
	std::cout << "stopping on signal " << received << std::endl;
	service.stop();
	// What a benchmark of the downloads reads: every body byte of served files, parts cut off included.
	std::cout << "file bytes sent: " << service.file_bytes_sent() << std::endl;
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	try {
		return run(parse(argc, argv));
	} catch (const std::invalid_argument &e) {
		std::cerr << "vexra-double: " << e.what() << "\n" << usage;
		return 2;
	} catch (const std::exception &e) {
		std::cerr << "vexra-double: " << e.what() << "\n";
		return 1;
	}
}
