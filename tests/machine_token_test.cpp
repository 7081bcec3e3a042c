// The machine token: issued by the service double on first start, through the real loaded module.
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <obs.h>
#include <obs.hpp>

#include "log_capture.hpp"
#include "obs_host.hpp"
#include "paths.hpp"
#include "platform/probes.hpp"
#include "service/machine_token.hpp"
#include "service/system_report.hpp"
#include "service_double.hpp"
#include "support/linked_plugin.hpp"

using namespace vexra::test;

namespace {
constexpr char issue_path[] = "/v1/machine-tokens/issue";
constexpr char acquired[] = "[VEXRA Pro] Acquired unique machine token.";
constexpr char load_failed[] = "[VEXRA Pro] Failed to load plugin due to error: Failed to acquire unique machine id.";

std::filesystem::path config_file(const std::filesystem::path &root)
{
	return root / "obs-studio" / "plugin_config" / "vexra" / "config.json";
}

nlohmann::json saved_config(const std::filesystem::path &root)
{
	std::ifstream in(config_file(root), std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return nlohmann::json::parse(text.str());
}

std::string sandbox_config(const std::string &domain)
{
	return R"({"sandbox":true,"sandbox_url":")" + domain + "\"}";
}

// One OBS start in this process; the fixture's double answers it.
void start_obs(const std::filesystem::path &root, const std::function<void(obs_host &)> &check)
{
	host_options options;
	options.root = root;
	obs_host host(options);
	check(host);
}

std::vector<std::string> attempt_warnings()
{
	std::vector<std::string> texts;
	for (const auto &line : log_capture::instance().matching("at retrieving a unique machine id")) {
		EXPECT_EQ(line.level, LOG_WARNING) << line.text;
		texts.push_back(line.text);
	}
	return texts;
}

std::vector<std::string> numbered(const char *format, int count)
{
	std::vector<std::string> texts;
	for (int attempt = 0; attempt < count; ++attempt) {
		char text[200];
		snprintf(text, sizeof text, format, attempt);
		texts.push_back(text);
	}
	return texts;
}

void expect_no_line_contains(const std::string &secret)
{
	ASSERT_FALSE(secret.empty());
	for (const auto &line : log_capture::instance().lines())
		EXPECT_EQ(line.text.find(secret), std::string::npos) << "logged: " << line.text;
}

void expect_failed_load_without_sources(obs_host &host)
{
	EXPECT_FALSE(host.plugin_loaded());
	auto failures = log_capture::instance().matching(load_failed);
	ASSERT_EQ(failures.size(), 1u);
	EXPECT_EQ(failures[0].level, LOG_ERROR);
	EXPECT_EQ(obs_source_get_display_name("vexra-alert"), nullptr);
	EXPECT_EQ(obs_source_get_display_name("vexra-chat"), nullptr);
	EXPECT_EQ(obs_source_get_display_name("vexra-label"), nullptr);
}

// A loopback port of ours. Bound but not listening, it refuses connections; listening, its connections are
// taken (by the kernel, into the backlog) and never answered.
class loopback_port {
public:
	enum class mode { refusing, silent };

	explicit loopback_port(mode kind)
	{
		socket_fd = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof address;
		if (socket_fd < 0 || bind(socket_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
		    (kind == mode::silent && listen(socket_fd, 32) != 0) ||
		    getsockname(socket_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
			throw std::runtime_error("cannot reserve a loopback port");
		number = ntohs(address.sin_port);
	}
	~loopback_port() { close(socket_fd); }
	loopback_port(const loopback_port &) = delete;
	loopback_port &operator=(const loopback_port &) = delete;
	// libcurl resolves api.localhost to loopback itself.
	std::string domain() const { return "localhost:" + std::to_string(number); }

private:
	int socket_fd = -1;
	int number = 0;
};

class MachineToken : public ::testing::Test {
protected:
	void SetUp() override
	{
		service.start();
		obs_host::write_plugin_config(root, sandbox_config(service.domain()));
	}

	size_t issue_requests() const { return service.count("POST", issue_path); }

	service_double service;
	temporary_root root;
};
} // namespace

// Two OBS starts, each in a process of its own, as a user's next start would be. The parent starts no
// thread, so forking stays safe: the double of the first start lives in the first child.
TEST(MachineTokenAcrossStarts, FirstStartIssuesAndStoresTheTokenLaterStartsAskNothing)
{
	temporary_root root;
	EXPECT_EQ(run_isolated([&] {
			  service_double service;
			  service.start();
			  obs_host::write_plugin_config(root, sandbox_config(service.domain()));
			  {
				  host_options options;
				  options.root = root;
				  obs_host host(options);
				  EXPECT_TRUE(host.plugin_loaded());
				  EXPECT_EQ(log_capture::instance().count(acquired), 1u);
				  EXPECT_TRUE(attempt_warnings().empty()) << "a first success warns of nothing";
			  }
			  ASSERT_EQ(service.count("POST", issue_path), 1u);
			  ASSERT_EQ(service.issued_tokens().size(), 1u);
			  EXPECT_EQ(saved_config(root)["UniqueId"], service.issued_tokens()[0]);
			  expect_no_line_contains(service.issued_tokens()[0]);
		  }),
		  0);
	std::string token = saved_config(root)["UniqueId"].get<std::string>();
	ASSERT_FALSE(token.empty());

	// The service is gone now: any request would fail, warn and fail the load.
	EXPECT_EQ(run_isolated([&] {
			  host_options options;
			  options.root = root;
			  obs_host host(options);
			  EXPECT_TRUE(host.plugin_loaded());
			  EXPECT_EQ(log_capture::instance().count(acquired), 0u);
			  EXPECT_TRUE(attempt_warnings().empty()) << "a stored token is not asked for again";
			  expect_no_line_contains(token);
		  }),
		  0);
	EXPECT_EQ(saved_config(root)["UniqueId"], token);
}

TEST_F(MachineToken, RequestCarriesTheReportAsJsonWithThePluginsUserAgent)
{
	start_obs(root, [](obs_host &host) { EXPECT_TRUE(host.plugin_loaded()); });
	auto requests = service.requests();
	ASSERT_EQ(requests.size(), 1u);
	const auto &request = requests[0];
	EXPECT_EQ(request.method, "POST");
	EXPECT_EQ(request.host, "api.localhost");
	EXPECT_EQ(request.path, issue_path);
	EXPECT_EQ(request.header("Content-Type"), "application/json");
	EXPECT_EQ(request.header("User-Agent"),
		  "VEXRA Pro OBS Plugin/1.6.0.0-gf581192b (" + vexra::platform::platform_word() + ")");
	EXPECT_EQ(request.body, vexra::service::report_text(vexra::service::build_system_report()));
}

TEST_F(MachineToken, ServiceFailingEveryTimeGivesTenWarningsAndNoPlugin)
{
	service.script("POST", issue_path, {reply::text(500, "service down")});
	host_options options;
	options.root = root;
	obs_host host(options);

	EXPECT_EQ(attempt_warnings(),
		  numbered("[VEXRA Pro] Attempt %d at retrieving a unique machine id returned empty id.", 10));
	auto errors = log_capture::instance().matching("Functionality disabled.");
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_EQ(errors[0].level, LOG_ERROR);
	EXPECT_EQ(errors[0].text, "[VEXRA Pro] API returned an empty machine id. Functionality disabled.");
	expect_failed_load_without_sources(host);
	EXPECT_EQ(issue_requests(), 10u);
	EXPECT_FALSE(saved_config(root).contains("UniqueId"));
	EXPECT_EQ(saved_config(root)["sandbox_url"], service.domain()) << "the settings survive a failed load";

	// The error follows the last warning and precedes the load failure.
	auto lines = log_capture::instance().lines();
	std::vector<std::string> order;
	for (const auto &line : lines) {
		if (line.text.find("[VEXRA Pro]") != std::string::npos)
			order.push_back(line.text);
	}
	ASSERT_GE(order.size(), 12u);
	EXPECT_EQ(order[order.size() - 3], attempt_warnings().back());
	EXPECT_EQ(order[order.size() - 2], errors[0].text);
	EXPECT_EQ(order[order.size() - 1], load_failed);
}

TEST_F(MachineToken, OneFailureThenATokenWarnsOnceAndStoresIt)
{
	service.script("POST", issue_path, {reply::text(500, "busy"), reply::text(200, "second-try-token")});
	start_obs(root, [](obs_host &host) {
		EXPECT_TRUE(host.plugin_loaded());
		EXPECT_EQ(attempt_warnings(),
			  numbered("[VEXRA Pro] Attempt %d at retrieving a unique machine id returned empty id.", 1));
		EXPECT_FALSE(log_capture::instance().contains("Functionality disabled."));
		expect_no_line_contains("second-try-token");
	});
	EXPECT_EQ(issue_requests(), 2u);
	EXPECT_EQ(saved_config(root)["UniqueId"], "second-try-token");
}

// The token goes into addresses as it stands: an answer with anything but letters, digits, '.', '_' and
// '-', or one too long to be a token, is retried like an empty one and never logged.
TEST_F(MachineToken, AnswerThatIsNoTokenIsRetried)
{
	const struct {
		const char *name;
		reply answer;
		const char *explanation; // the line logged before the attempt's warning
		const char *warning;
	} cases[] = {
		{"trailing newline", reply::text(200, "token-with-newline\n"), "is no machine id: 19 bytes",
		 "returned empty id."},
		{"blank", reply::text(200, "two words"), "is no machine id: 9 bytes", "returned empty id."},
		{"path and query characters", reply::text(200, "ab/../cd?x=1#f"), "is no machine id: 14 bytes",
		 "returned empty id."},
		{"percent escape", reply::text(200, "ab%2Fcd"), "is no machine id: 7 bytes", "returned empty id."},
		{"letters beyond ASCII", reply::text(200, "t\xc3\xb6ken"), "is no machine id: 6 bytes",
		 "returned empty id."},
		{"zero byte first", reply::text(200, std::string("\0abc", 4)), "is no machine id: 4 bytes",
		 "returned empty id."},
		{"longer than 64 KiB", reply::text(200, std::string(64 * 1024 + 1, 'a')), "exceeds 64 KiB", "failed."},
		{"long and unsized", reply::text(200, std::string(300 * 1024, 'b')).unsized(), "exceeds 64 KiB",
		 "failed."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		temporary_root folder;
		obs_host::write_plugin_config(folder, sandbox_config(service.domain()));
		service.clear_requests();
		service.script("POST", issue_path, {c.answer, reply::text(200, "real-token_1.0")});
		log_capture::instance().clear();
		start_obs(folder, [&](obs_host &host) {
			EXPECT_TRUE(host.plugin_loaded());
			auto lines = log_capture::instance().matching("answer to attempt 0 ");
			ASSERT_EQ(lines.size(), 1u);
			EXPECT_EQ(lines[0].level, LOG_WARNING);
			EXPECT_NE(lines[0].text.find(c.explanation), std::string::npos) << lines[0].text;
			EXPECT_EQ(attempt_warnings(),
				  std::vector<std::string>{std::string("[VEXRA Pro] Attempt 0 at retrieving a unique "
								       "machine id ") +
							   c.warning});
			if (c.answer.body.size() < 100 && c.answer.body[0] != '\0')
				expect_no_line_contains(c.answer.body);
		});
		EXPECT_EQ(issue_requests(), 2u);
		EXPECT_EQ(saved_config(folder)["UniqueId"], "real-token_1.0");
	}
}

// Every character a token may hold, as it came.
TEST_F(MachineToken, AnswerIsStoredAsItCame)
{
	const std::string token = "Az09._-Token";
	service.script("POST", issue_path, {reply::text(200, token)});
	start_obs(root, [](obs_host &host) {
		EXPECT_TRUE(host.plugin_loaded());
		EXPECT_TRUE(attempt_warnings().empty());
	});
	EXPECT_EQ(saved_config(root)["UniqueId"], token);
}

TEST(MachineTokenWithoutService, UnreachableServiceGivesTheTransferErrorCode)
{
	temporary_root root;
	loopback_port port(loopback_port::mode::refusing);
	obs_host::write_plugin_config(root, sandbox_config(port.domain()));
	host_options options;
	options.root = root;
	obs_host host(options);

	EXPECT_EQ(attempt_warnings(), numbered("[VEXRA Pro] Attempt %d at retrieving a unique machine id failed.", 10));
	auto errors = log_capture::instance().matching("Functionality disabled.");
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_EQ(errors[0].level, LOG_ERROR);
	EXPECT_EQ(errors[0].text,
		  "[VEXRA Pro] Failed to acquire unique machine id, error code 7. Functionality disabled.");
	expect_failed_load_without_sources(host);
}

// A service that takes the connection and then says nothing holds OBS's first start for about fifteen
// seconds in all, not for ten attempts of libcurl's time-outs.
TEST(MachineTokenWithoutService, SilentServiceIsGivenUpWithinTheTimeBudget)
{
	temporary_root root;
	loopback_port listener(loopback_port::mode::silent);
	obs_host::write_plugin_config(root, sandbox_config(listener.domain()));
	host_options options;
	options.root = root;
	const auto started = std::chrono::steady_clock::now();
	obs_host host(options);
	const auto waited = std::chrono::steady_clock::now() - started;

	EXPECT_LT(waited, std::chrono::seconds(30));
	auto warnings = attempt_warnings();
	ASSERT_FALSE(warnings.empty());
	EXPECT_LT(warnings.size(), 10u);
	EXPECT_EQ(warnings, numbered("[VEXRA Pro] Attempt %d at retrieving a unique machine id failed.",
				     static_cast<int>(warnings.size())));
	EXPECT_TRUE(log_capture::instance().contains(
		"Giving up on the machine id: the service gave none within 15 seconds."));
	auto errors = log_capture::instance().matching("Functionality disabled.");
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_EQ(errors[0].text,
		  "[VEXRA Pro] Failed to acquire unique machine id, error code 28. Functionality disabled.");
	expect_failed_load_without_sources(host);
}

// Reset is not exported; it runs here through the plug-in's code linked into the test. The stored token is
// replaced only by a new one, so nothing is ever without a token.
TEST_F(MachineToken, ResetReplacesTheTokenOnlyWithANewOne)
{
	obs_host::write_plugin_config(root, R"({"UniqueId":"old-token","sandbox":true,"sandbox_url":")" +
						    service.domain() + "\"}");
	linked_plugin plugin(root);
	EXPECT_EQ(vexra::service::get_machine_token(), "old-token");
	EXPECT_EQ(issue_requests(), 0u);

	vexra::service::reset_machine_token();
	EXPECT_EQ(issue_requests(), 1u);
	ASSERT_EQ(service.issued_tokens().size(), 1u);
	const std::string issued = service.issued_tokens()[0];
	EXPECT_EQ(vexra::service::get_machine_token(), issued);
	EXPECT_EQ(saved_config(root)["UniqueId"], issued);
	EXPECT_TRUE(saved_config(root)["sandbox"]) << "the rest of the file stays";
	EXPECT_EQ(issue_requests(), 1u);
	expect_no_line_contains(issued);
	expect_no_line_contains("old-token");

	// A service that fails: the token stays, and for a minute nobody asks again.
	service.script("POST", issue_path, {reply::text(503, "busy")});
	EXPECT_THROW(vexra::service::reset_machine_token(), std::runtime_error);
	const size_t after_failure = issue_requests();
	EXPECT_GT(after_failure, 1u);
	EXPECT_EQ(vexra::service::get_machine_token(), issued);
	EXPECT_EQ(saved_config(root)["UniqueId"], issued);
	EXPECT_THROW(vexra::service::reset_machine_token(), std::runtime_error);
	EXPECT_EQ(issue_requests(), after_failure) << "no new request within a minute of the failure";
}

// A worker's renewal that is told to stop (OBS exits) ends within about a second of it, also while it only
// waits for another caller's request, and the service is not taken for failed: the next request goes out.
TEST_F(MachineToken, StoppedRenewalEndsSoonAndBlamesNoService)
{
	obs_host::write_plugin_config(root, R"({"UniqueId":"old-token","sandbox":true,"sandbox_url":")" +
						    service.domain() + "\"}");
	linked_plugin plugin(root);
	service.script("POST", issue_path, {reply::text(200, "late-token").after(std::chrono::seconds(20))});
	std::atomic<bool> stop{false};
	std::atomic<bool> waiter_stop{false};
	const auto renew = [](std::atomic<bool> &flag, std::chrono::steady_clock::time_point &ended) {
		EXPECT_THROW(vexra::service::reset_machine_token(flag), std::runtime_error);
		ended = std::chrono::steady_clock::now();
	};
	std::chrono::steady_clock::time_point own_end, waiter_end;
	std::thread requester([&] { renew(stop, own_end); });
	for (int i = 0; i < 500 && issue_requests() == 0; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_EQ(issue_requests(), 1u);
	std::thread waiter([&] { renew(waiter_stop, waiter_end); });
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	const auto waiter_told = std::chrono::steady_clock::now();
	waiter_stop = true;
	waiter.join();
	const auto waited = waiter_end - waiter_told;
	const auto told = std::chrono::steady_clock::now();
	stop = true;
	requester.join();
	const auto own = own_end - told;
	// Generous: libcurl looks at the flag about once a second; the waiter every 50 ms.
	EXPECT_LT(own, std::chrono::seconds(3));
	EXPECT_LT(waited, std::chrono::seconds(1));
	EXPECT_EQ(saved_config(root)["UniqueId"], "old-token");
	EXPECT_EQ(issue_requests(), 1u);

	service.script("POST", issue_path, {reply::text(200, "next-token")});
	vexra::service::reset_machine_token();
	EXPECT_EQ(saved_config(root)["UniqueId"], "next-token") << "asked again at once";
}

// Callers that want a token while one is being requested wait for that request and share its answer.
TEST_F(MachineToken, OneRequestAtATimeForTheWholePlugin)
{
	linked_plugin plugin(root);
	service.script("POST", issue_path, {reply::text(200, "shared-token").after(std::chrono::milliseconds(500))});
	std::vector<std::string> answers(6);
	std::vector<std::thread> callers;
	for (auto &answer : answers)
		callers.emplace_back([&answer] { answer = vexra::service::get_machine_token(); });
	for (auto &caller : callers)
		caller.join();
	EXPECT_EQ(issue_requests(), 1u);
	EXPECT_EQ(answers, std::vector<std::string>(6, "shared-token"));
	EXPECT_EQ(log_capture::instance().count(acquired), 1u);
	EXPECT_EQ(saved_config(root)["UniqueId"], "shared-token");
}

// After the service failed a renewal, sources made on the user-interface thread still show their pages with
// the token there is, ask the service for nothing and never wait for it.
TEST_F(MachineToken, SourcesAfterAFailedRenewalNeitherAskNorWait)
{
	obs_host::write_plugin_config(root, R"({"UniqueId":"kept-token","sandbox":true,"sandbox_url":")" +
						    service.domain() + "\"}");
	host_options options;
	options.root = root;
	options.reset_video = true;
	options.load_plugin = false;
	obs_host host(options);
	obs_module_t *module = nullptr;
	ASSERT_EQ(obs_open_module(&module, paths::plugin_module, paths::plugin_data), MODULE_SUCCESS);
	obs_module_set_pointer(module);
	obs_module_set_locale("en-US");
	ASSERT_TRUE(obs_module_load());

	service.script("POST", issue_path, {reply::text(500, "down")});
	EXPECT_THROW(vexra::service::reset_machine_token(), std::runtime_error);
	const size_t requests = issue_requests();

	std::chrono::steady_clock::duration longest{};
	for (int i = 0; i < 20; ++i) {
		const auto start = std::chrono::steady_clock::now();
		OBSDataAutoRelease settings = obs_data_create();
		OBSSourceAutoRelease source =
			obs_source_create_private("vexra-alert", ("alert " + std::to_string(i)).c_str(), settings);
		longest = std::max(longest, std::chrono::steady_clock::now() - start);
		ASSERT_NE(source, nullptr);
	}
	const auto longest_ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
	RecordProperty("longest_stall_ms", static_cast<int>(longest_ms));
	std::printf("longest stall of 20 source creations: %lld ms\n", static_cast<long long>(longest_ms));
	EXPECT_EQ(issue_requests(), requests) << "no source asked the service";
	// Far below a single token request's 15 seconds: no source waited for the service.
	EXPECT_LT(longest, std::chrono::seconds(3));
	EXPECT_EQ(vexra::service::stored_machine_token(), "kept-token");

	obs_module_unload();
	obs_module_free_locale();
	obs_module_set_pointer(nullptr);
}

TEST_F(MachineToken, IssueStoresNothing)
{
	linked_plugin plugin(root);
	std::string issued = vexra::service::issue_machine_token();
	EXPECT_EQ(issued, service.issued_tokens().at(0));
	EXPECT_STREQ(obs_data_get_string(plugin.settings().get(), "UniqueId"), "");
	EXPECT_FALSE(log_capture::instance().contains(acquired));
}
