// The page engine's audio: a page's sound becoming its source's own audio in OBS (reroute on) or staying
// out of OBS (off), and the bridge that carries it, which takes nothing but bounded blocks of samples.
// Real libobs with its audio, real Qt WebEngine with its sandbox on: run as an unprivileged user
// (tests/support/as-test-user.sh).
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <obs.hpp>
#include <util/platform.h>

#include <QByteArray>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include "browser/engine/audio_blocks.hpp"
#include "browser/engine/audio_bridge.hpp"
#include "log_capture.hpp"
#include "obs_host.hpp"
#include "service_double.hpp"
#include "support/user_certificates.hpp"

using namespace vexra::test;
using vexra::browser::engine::audio_blocks;
using vexra::browser::engine::audio_bridge;
using vexra::browser::engine::audio_verdict;

namespace {
// A scene is removed as OBS removes one, and is gone before the test goes on: libobs 31 and later keep every
// scene in their canvas until it is removed, and one destroyed only while the host shuts libobs down
// was left over or destroyed twice there.
void let_go_of(obs_host &host, OBSSceneAutoRelease &scene)
{
	OBSWeakSourceAutoRelease weak = obs_source_get_weak_source(obs_scene_get_source(scene));
	obs_source_remove(obs_scene_get_source(scene));
	scene = nullptr;
	host.wait_for([&] { return obs_weak_source_expired(weak); }, 5000);
	obs_wait_for_destroy_queue();
	host.process_events();
}

constexpr uint64_t second_ns = 1'000'000'000;
constexpr size_t float_size = sizeof(float);

// ---- The checks alone --------------------------------------------------------------------------------

struct block_case {
	const char *name;
	double channels, rate, frames;
	size_t bytes;
	audio_verdict expected;
};

size_t bytes_of(size_t channels, size_t frames)
{
	return channels * frames * float_size;
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

const block_case block_cases[] = {
	{"stereo at 48 kHz", 2, 48000, 1024, bytes_of(2, 1024), audio_verdict::accepted},
	{"mono at the lowest rate", 1, 8000, 1, bytes_of(1, 1), audio_verdict::accepted},
	{"7.1 at the highest rate, most frames", 8, 192000, 16384, bytes_of(8, 16384), audio_verdict::accepted},
	{"no channels", 0, 48000, 1024, 0, audio_verdict::channels},
	{"seven channels (no layout)", 7, 48000, 1024, bytes_of(7, 1024), audio_verdict::channels},
	{"nine channels", 9, 48000, 1024, bytes_of(9, 1024), audio_verdict::channels},
	{"negative channels", -2, 48000, 1024, bytes_of(2, 1024), audio_verdict::channels},
	{"half a channel", 1.5, 48000, 1024, bytes_of(2, 1024), audio_verdict::channels},
	{"NaN channels", nan, 48000, 1024, bytes_of(2, 1024), audio_verdict::channels},
	{"rate below 8000", 2, 7999, 1024, bytes_of(2, 1024), audio_verdict::rate},
	{"rate above 192000", 2, 192001, 1024, bytes_of(2, 1024), audio_verdict::rate},
	{"infinite rate", 2, infinity, 1024, bytes_of(2, 1024), audio_verdict::rate},
	{"fractional rate", 2, 44100.5, 1024, bytes_of(2, 1024), audio_verdict::rate},
	{"too many frames", 2, 48000, 16385, bytes_of(2, 16385), audio_verdict::frames},
	{"no frames", 2, 48000, 0, 0, audio_verdict::frames},
	{"huge frames", 2, 48000, 1e300, bytes_of(2, 1024), audio_verdict::frames},
	{"data one sample short", 2, 48000, 1024, bytes_of(2, 1024) - float_size, audio_verdict::length},
	{"data one byte long", 2, 48000, 1024, bytes_of(2, 1024) + 1, audio_verdict::length},
	{"data for mono in a stereo block", 2, 48000, 1024, bytes_of(1, 1024), audio_verdict::length},
	{"data too long to decode", 2, 48000, 1024, std::numeric_limits<size_t>::max(), audio_verdict::length},
};

TEST(AudioBlocks, EachBlockCheckedForChannelsRateFramesAndLength)
{
	for (const block_case &c : block_cases) {
		audio_blocks blocks;
		EXPECT_EQ(blocks.admit(c.channels, c.rate, c.frames, c.bytes, second_ns), c.expected) << c.name;
		const bool accepted = c.expected == audio_verdict::accepted;
		EXPECT_EQ(blocks.accepted(), accepted ? 1u : 0u) << c.name;
		EXPECT_EQ(blocks.refused(), accepted ? 0u : 1u) << c.name;
	}
}

// Real time and half a second more are taken; what comes faster is dropped, and a pause makes room again.
TEST(AudioBlocks, FloodBeyondRealTimeAndItsMarginDropped)
{
	audio_blocks blocks;
	const uint64_t start = 10 * second_ns;
	// 4800 frames at 48 kHz: a tenth of a second each, all at one instant.
	int taken = 0;
	for (int i = 0; i < 100; ++i)
		if (blocks.admit(1, 48000, 4800, bytes_of(1, 4800), start) == audio_verdict::accepted)
			++taken;
	EXPECT_EQ(taken, 5) << "half a second ahead of the clock, no more";
	EXPECT_EQ(blocks.refused(), 95u);

	// A tenth of a second later there is room for one block more, and only one.
	EXPECT_EQ(blocks.admit(1, 48000, 4800, bytes_of(1, 4800), start + second_ns / 10), audio_verdict::accepted);
	EXPECT_EQ(blocks.admit(1, 48000, 4800, bytes_of(1, 4800), start + second_ns / 10), audio_verdict::flood);

	// Sound at its own pace goes on for ever.
	uint64_t now = start + 2 * second_ns;
	for (int i = 0; i < 600; ++i, now += second_ns / 10)
		ASSERT_EQ(blocks.admit(1, 48000, 4800, bytes_of(1, 4800), now), audio_verdict::accepted) << i;
}

TEST(AudioBlocks, RefusalsReportedAtMostOnceASecond)
{
	audio_blocks blocks;
	const uint64_t start = 5 * second_ns;
	EXPECT_EQ(blocks.refusal_report(start), "") << "nothing refused, nothing to tell";

	blocks.admit(7, 48000, 1024, bytes_of(7, 1024), start);
	EXPECT_EQ(blocks.refusal_report(start),
		  "A page's audio was refused: 1 block since the last report (the last: a channel count OBS has no "
		  "layout for), 1 in all.");
	for (int i = 0; i < 50; ++i) {
		blocks.admit(2, 1, 1024, bytes_of(2, 1024), start + i * 10'000'000ULL);
		EXPECT_EQ(blocks.refusal_report(start + i * 10'000'000ULL), "") << i;
	}
	EXPECT_EQ(blocks.refusal_report(start + second_ns),
		  "A page's audio was refused: 50 blocks since the last report (the last: a sample rate outside "
		  "8000 to 192000), 51 in all.");
	EXPECT_EQ(blocks.refusal_report(start + 3 * second_ns), "") << "nothing new since";
}

TEST(AudioBlocks, WhatIsNotANumberBecomesSilence)
{
	std::vector<float> samples = {0.5f,
				      std::numeric_limits<float>::quiet_NaN(),
				      -0.25f,
				      std::numeric_limits<float>::infinity(),
				      -std::numeric_limits<float>::infinity(),
				      2.0f};
	audio_blocks::clean(samples.data(), samples.size());
	EXPECT_EQ(samples, (std::vector<float>{0.5f, 0.0f, -0.25f, 0.0f, 0.0f, 2.0f}));
}

// ---- Through real pages ------------------------------------------------------------------------------

// What reached OBS as a source's audio, or as OBS's own mix.
struct heard {
	std::mutex lock;
	size_t frames = 0;
	float peak = 0;

	void add(const float *samples, size_t count)
	{
		std::lock_guard guard(lock);
		frames += count;
		for (size_t i = 0; i < count; ++i)
			peak = std::max(peak, std::fabs(samples[i]));
	}
	size_t frames_heard()
	{
		std::lock_guard guard(lock);
		return frames;
	}
	float loudest()
	{
		std::lock_guard guard(lock);
		return peak;
	}
};

void captured(void *param, obs_source_t *, const audio_data *audio, bool)
{
	static_cast<heard *>(param)->add(reinterpret_cast<const float *>(audio->data[0]), audio->frames);
}

void mixed(void *param, size_t, audio_data *audio)
{
	static_cast<heard *>(param)->add(reinterpret_cast<const float *>(audio->data[0]), audio->frames);
}

// A second of a 440 Hz tone at half scale, as a 16-bit mono WAV file in a data: address.
std::string tone_address()
{
	constexpr uint32_t rate = 48000;
	QByteArray samples;
	for (uint32_t i = 0; i < rate; ++i) {
		const auto value = static_cast<int16_t>(16383 * std::sin(2 * M_PI * 440 * i / rate));
		samples.append(static_cast<char>(value & 0xff));
		samples.append(static_cast<char>((value >> 8) & 0xff));
	}
	auto le32 = [](uint32_t v) {
		return QByteArray(1, char(v & 0xff)) + char((v >> 8) & 0xff) + char((v >> 16) & 0xff) +
		       char((v >> 24) & 0xff);
	};
	auto le16 = [](uint16_t v) { return QByteArray(1, char(v & 0xff)) + char((v >> 8) & 0xff); };
	QByteArray wav = "RIFF" + le32(36 + samples.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
			 le32(rate * 2) + le16(2) + le16(16) + "data" + le32(samples.size()) + samples;
	return "data:audio/wav;base64," + wav.toBase64().toStdString();
}

// A host with the plug-in's page engine (no obs-browser) and OBS's audio at 48 kHz stereo, one for the
// whole program: Qt WebEngine starts once in a process and does not take a second start of libobs and the
// plug-in around it. The service double serves the overlay pages, trusted by the engine through the
// user's NSS database.
struct audio_host {
	audio_host()
		: service(vexra::test::user_certificates() / "server.pem",
			  vexra::test::user_certificates() / "server.key"),
		  host(options(root, service))
	{
		obs_audio_info audio = {};
		audio.samples_per_sec = 48000;
		audio.speakers = SPEAKERS_STEREO;
		if (!obs_reset_audio(&audio))
			throw std::runtime_error("obs_reset_audio failed");
	}

	static host_options options(const temporary_root &root, service_double &service)
	{
		service.start();
		obs_host::write_plugin_config(
			root, config_with_token("\"sandbox\":true,\"sandbox_url\":\"" + service.domain() + "\""));
		host_options chosen;
		chosen.root = root;
		chosen.reset_video = true;
		chosen.load_browser = false;
		return chosen;
	}

	temporary_root root;
	service_double service;
	obs_host host;
};

class audio_environment : public testing::Environment {
public:
	static audio_host &host()
	{
		if (!shared)
			shared = std::make_unique<audio_host>();
		return *shared;
	}
	void TearDown() override { shared.reset(); }

private:
	static inline std::unique_ptr<audio_host> shared;
};

[[maybe_unused]] testing::Environment *const environment = testing::AddGlobalTestEnvironment(new audio_environment);

// The page served over https by the double, as the service's pages are: the engine of Qt 6.11
// runs the audio script in no data: page.
std::string served(audio_host &fixture, const std::string &path, const std::string &html)
{
	reply page;
	page.body = html;
	page.content_type = "text/html";
	fixture.service.script("GET", path, {page});
	return fixture.service.web_url(path.substr(1));
}

// A new reference, the caller's.
obs_source_t *new_page_source(const std::string &url, bool reroute)
{
	OBSDataAutoRelease settings = obs_data_create();
	obs_data_set_string(settings, "url", url.c_str());
	obs_data_set_int(settings, "width", 320);
	obs_data_set_int(settings, "height", 240);
	obs_data_set_bool(settings, "shutdown", false);
	obs_data_set_bool(settings, "reroute_audio", reroute);
	return obs_source_create_private("vexra-page", "VEXRA page audio test", settings);
}

OBSSourceAutoRelease page_source(const std::string &url, bool reroute)
{
	return new_page_source(url, reroute);
}

// Plays the tone in a loop: from an element in the page, or from one its script made and never put in.
struct playing_page {
	const char *name;
	std::string html;
};

std::vector<playing_page> playing_pages()
{
	const std::string tone = tone_address();
	return {
		{"an <audio> element in the page",
		 "<!doctype html><body><audio autoplay loop src=\"" + tone + "\"></audio></body>"},
		{"new Audio() outside the document", "<!doctype html><body><script>var a = new Audio('" + tone +
							     "'); a.loop = true; a.play();</script></body>"},
	};
}

TEST(PageAudio, RerouteOnMakesThePagesSoundTheSourcesOwn)
{
	audio_host &fixture = audio_environment::host();
	int served_pages = 0;
	for (const playing_page &page : playing_pages()) {
		heard sound;
		const std::string path = "/tone/" + std::to_string(++served_pages);
		OBSSourceAutoRelease source = page_source(served(fixture, path, page.html), true);
		ASSERT_TRUE(source) << page.name;
		obs_source_add_audio_capture_callback(source, captured, &sound);
		EXPECT_TRUE(fixture.host.wait_for([&] { return sound.frames_heard() >= 48000; }, 30000))
			<< page.name << ": " << sound.frames_heard() << " frames heard";
		EXPECT_GT(sound.loudest(), 0.3f) << page.name << ": the tone is at half scale";
		obs_source_remove_audio_capture_callback(source, captured, &sound);
	}
}

// A page source shown in a scene: its sound is in OBS's mix.
TEST(PageAudio, ReroutedSoundReachesObsMix)
{
	audio_host &fixture = audio_environment::host();
	OBSSourceAutoRelease source = page_source(served(fixture, "/tone/mixed", playing_pages().front().html), true);
	OBSSceneAutoRelease scene = obs_scene_create("page audio test scene");
	obs_scene_add(scene, source);
	heard mix;
	ASSERT_TRUE(audio_output_connect(obs_get_audio(), 0, nullptr, mixed, &mix));
	obs_set_output_source(0, obs_scene_get_source(scene));
	EXPECT_TRUE(fixture.host.wait_for([&] { return mix.loudest() > 0.2f; }, 20000))
		<< "OBS's mix stayed at " << mix.loudest() << " over " << mix.frames_heard() << " frames";
	obs_set_output_source(0, nullptr);
	audio_output_disconnect(obs_get_audio(), 0, mixed, &mix);
	source = nullptr;
	let_go_of(fixture.host, scene);
}

// The plug-in's own sources hold their page as a private child, which no scene holds: its sound reaches
// OBS's mix through them. Chat reroutes its page's sound, alerts do not (it plays to the system's output).
TEST(PageAudio, OverlayPagesSoundInObsMixWhereTheSourceReroutes)
{
	audio_host &fixture = audio_environment::host();
	struct overlay_case {
		const char *id;
		const char *path;
		bool heard_in_obs;
	};
	const overlay_case cases[] = {
		{"vexra-chat", "/chat/", true},
		{"vexra-alert", "/alerts/", false},
	};
	for (const overlay_case &c : cases) {
		reply page;
		page.body = playing_pages().front().html;
		page.content_type = "text/html";
		const std::string path = std::string("/obs/browser-source/") + stored_token + c.path;
		fixture.service.script("GET", path, {page});
		OBSDataAutoRelease settings = obs_data_create();
		OBSSourceAutoRelease overlay = obs_source_create(c.id, c.id, settings, nullptr);
		ASSERT_TRUE(overlay) << c.id;
		OBSSceneAutoRelease scene = obs_scene_create("page audio overlay scene");
		obs_scene_add(scene, overlay);
		heard mix;
		ASSERT_TRUE(audio_output_connect(obs_get_audio(), 0, nullptr, mixed, &mix));
		obs_set_output_source(0, obs_scene_get_source(scene));

		if (c.heard_in_obs) {
			EXPECT_TRUE(fixture.host.wait_for([&] { return mix.loudest() > 0.2f; }, 30000))
				<< c.id << ": OBS's mix stayed at " << mix.loudest();
		} else {
			EXPECT_TRUE(fixture.host.wait_for([&] { return fixture.service.count(path) > 0; }, 30000))
				<< c.id << ": the page was never asked for";
			fixture.host.wait_for([] { return false; }, 8000);
			EXPECT_EQ(mix.loudest(), 0.0f) << c.id;
		}
		obs_set_output_source(0, nullptr);
		audio_output_disconnect(obs_get_audio(), 0, mixed, &mix);
		overlay = nullptr;
		let_go_of(fixture.host, scene);
	}
}

TEST(PageAudio, RerouteOffLeavesOBSWithoutThePagesSound)
{
	audio_host &fixture = audio_environment::host();
	heard sound;
	OBSSourceAutoRelease source =
		page_source(served(fixture, "/tone/not-rerouted", playing_pages().front().html), false);
	ASSERT_TRUE(source);
	obs_source_add_audio_capture_callback(source, captured, &sound);
	// As long as the page with its sound rerouted took to be heard, and more.
	fixture.host.wait_for([] { return false; }, 8000);
	EXPECT_EQ(sound.frames_heard(), 0u);
	obs_source_remove_audio_capture_callback(source, captured, &sound);
}

// The bridge as a page's script reaches it, in its own world, with what a hostile script could send; a
// well-formed block follows, to show the calls went through.
struct hostile_block {
	const char *name;
	const char *call;
	int calls; // the hostile ones
	const char *logged;
};

const hostile_block hostile_blocks[] = {
	{"wrong channel count", "bridge.push(7, 48000, 256, block(7 * 256))", 1, "a channel count OBS has no layout"},
	{"rate out of range", "bridge.push(2, 1000000, 256, block(2 * 256))", 1, "a sample rate outside"},
	{"no rate", "bridge.push(2, 0, 256, block(2 * 256))", 1, "a sample rate outside"},
	{"too many frames", "bridge.push(2, 48000, 20000, block(2 * 20000))", 1, "more than 16384 frames"},
	{"data length not matching", "bridge.push(2, 48000, 256, block(2 * 255))", 1, "samples that do not match"},
	{"data not base64", "bridge.push(2, 48000, 256, '!!not samples!!')", 1, "samples that do not match"},
	{"a flood", "for (var i = 0; i < 200; ++i) bridge.push(2, 48000, 2048, block(2 * 2048))", 200,
	 "sound faster than real time"},
};

constexpr char bridge_caller[] = R"JS(
new QWebChannel(qt.webChannelTransport, function (channel) {
  var bridge = channel.objects.vexra_audio;
  function block(count) {
    var samples = new Float32Array(count);
    for (var i = 0; i < count; ++i) samples[i] = 0.25;
    var bytes = new Uint8Array(samples.buffer), text = '';
    for (var j = 0; j < bytes.length; j += 8192) text += String.fromCharCode.apply(null, bytes.subarray(j, j + 8192));
    return btoa(text);
  }
  %1;
  bridge.push(2, 48000, 256, block(2 * 256));
});
)JS";

TEST(PageAudioBridge, HostileBlocksRefusedNothingQueuedAndLogged)
{
	audio_host &fixture = audio_environment::host();
	for (const hostile_block &c : hostile_blocks) {
		log_capture::instance().clear();
		OBSSourceAutoRelease source = page_source("about:blank", false);
		ASSERT_TRUE(source);
		heard sound;
		obs_source_add_audio_capture_callback(source, captured, &sound);
		double seconds = 0;
		{
			QWebEnginePage page;
			OBSWeakSourceAutoRelease weak = obs_source_get_weak_source(source);
			auto *bridge = new audio_bridge(weak, &page);
			bridge->attach(page);
			bool loaded = false;
			QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool) { loaded = true; });
			page.setHtml(QStringLiteral("<!doctype html><title>hostile</title>"),
				     QUrl("https://example.test/"));
			ASSERT_TRUE(fixture.host.wait_for([&] { return loaded; }, 30000)) << c.name;
			const uint64_t started = os_gettime_ns();
			page.runJavaScript(QString::fromLatin1(bridge_caller).arg(QString::fromLatin1(c.call)),
					   QWebEngineScript::ApplicationWorld);
			const auto &blocks = bridge->blocks();
			const uint64_t calls = static_cast<uint64_t>(c.calls) + 1;
			EXPECT_TRUE(fixture.host.wait_for([&] { return blocks.accepted() + blocks.refused() >= calls; },
							  30000))
				<< c.name << ": " << blocks.accepted() << " accepted, " << blocks.refused()
				<< " refused";
			seconds = double(os_gettime_ns() - started) / second_ns;
			fixture.host.wait_for([] { return false; }, 300);
			if (c.calls == 1) {
				EXPECT_EQ(blocks.refused(), 1u) << c.name;
				EXPECT_EQ(blocks.accepted(), 1u) << c.name;
				EXPECT_EQ(sound.frames_heard(), 256u) << c.name << ": only the well-formed block";
			} else {
				// Half a second ahead of the clock, and the clock's own run while they came.
				const double most = 48000 * (0.5 + seconds) + 256;
				EXPECT_GE(blocks.refused(), 100u) << c.name;
				EXPECT_LE(double(sound.frames_heard()), most) << c.name;
				EXPECT_GT(sound.frames_heard(), 0u) << c.name;
			}
		}
		obs_source_remove_audio_capture_callback(source, captured, &sound);
		const auto lines = log_capture::instance().matching("A page's audio was refused");
		ASSERT_GE(lines.size(), 1u) << c.name;
		EXPECT_LE(double(lines.size()), 1 + seconds) << c.name << ": at most once a second";
		EXPECT_NE(lines.front().text.find(c.logged), std::string::npos) << c.name << ": " << lines.front().text;
	}
}

// The page's own scripts never see the bridge: it lives in another world.
TEST(PageAudioBridge, PageOwnScriptsCannotReachTheBridge)
{
	audio_host &fixture = audio_environment::host();
	OBSSourceAutoRelease source = page_source("about:blank", false);
	QWebEnginePage page;
	OBSWeakSourceAutoRelease weak = obs_source_get_weak_source(source);
	(new audio_bridge(weak, &page))->attach(page);
	bool loaded = false;
	QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool) { loaded = true; });
	page.setHtml(QStringLiteral("<!doctype html><title>page</title>"), QUrl("https://example.test/"));
	ASSERT_TRUE(fixture.host.wait_for([&] { return loaded; }, 30000));

	struct world_case {
		quint32 world;
		const char *expected;
	};
	for (const world_case &c : {world_case{QWebEngineScript::MainWorld, "undefined"},
				    world_case{QWebEngineScript::ApplicationWorld, "object"}}) {
		QString seen;
		page.runJavaScript(
			QStringLiteral("typeof qt === 'undefined' ? 'undefined' : typeof qt.webChannelTransport"),
			c.world, [&](const QVariant &value) { seen = value.toString(); });
		ASSERT_TRUE(fixture.host.wait_for([&] { return !seen.isEmpty(); }, 10000)) << c.world;
		EXPECT_EQ(seen.toStdString(), c.expected) << "world " << c.world;
	}
}
} // namespace
