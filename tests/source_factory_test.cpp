// The adapter from a pair of classes to an OBS source type, on a small type of the tests' own.
#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <obs.hpp>

#include "log_capture.hpp"
#include "obs/source_factory.hpp"
#include "obs_host.hpp"
#include "version.hpp"
#include "video_ticks.hpp"

using namespace vexra::test;

namespace {
// What the test type's objects saw, for the assertions.
struct observations {
	// Callbacks may arrive on another thread, such as libobs's video thread, so the code that
	// writes or reads the vectors holds this lock. It is not recursive: clear() takes it itself
	// and must not be called by a holder.
	std::mutex lock;
	// The version argument of each migrate call, in call order.
	std::vector<int64_t> migrated;
	// The "version" setting as load() finds it, which tells whether the stamp was written before
	// or after that call.
	std::vector<int64_t> version_at_load;
	// Instance addresses to compare with null; they are not dereferenced, so they may outlive
	// their objects.
	std::vector<const void *> properties_for;

	void clear()
	{
		std::lock_guard<std::mutex> hold(lock);
		migrated.clear();
		version_at_load.clear();
		properties_for.clear();
	}
};
// Global because libobs creates the instances and a test has no handle on them. A test that reads
// it clears it first, or entries left by an earlier test would be counted.
observations seen;

// Failures are switched on by keys in the source's settings, so a test can provoke them through
// ordinary OBS calls.
class test_instance : public obs::source_instance {
public:
	test_instance(obs_data_t *settings, obs_source_t *source) : obs::source_instance(settings, source)
	{
		// Throwing here means that no instance comes into being, which is what the constructor
		// failure test needs.
		if (obs_data_get_bool(settings, "fail_create"))
			throw std::runtime_error("cannot start");
	}

	uint32_t get_width() override
	{
		// The callback receives no settings, so they are fetched through self. The temporary gives
		// back the reference that obs_source_get_settings added.
		if (obs_data_get_bool(OBSDataAutoRelease(obs_source_get_settings(self)), "width_throws"))
			throw std::runtime_error("no width today");
		return 320;
	}

	uint32_t get_height() override { return 240; }

	void update(obs_data_t *settings) override
	{
		// An int is no std::exception, so it reaches a guard without a message to log. This key is
		// tested first and wins when both are true.
		if (obs_data_get_bool(settings, "throw_other"))
			throw 42;
		if (obs_data_get_bool(settings, "throw_standard"))
			throw std::logic_error("bad update");
	}

	void migrate(obs_data_t *, int64_t version) override
	{
		std::lock_guard<std::mutex> hold(seen.lock);
		seen.migrated.push_back(version);
	}

	void load(obs_data_t *settings) override
	{
		std::lock_guard<std::mutex> hold(seen.lock);
		seen.version_at_load.push_back(obs_data_get_int(settings, "version"));
	}
};

class test_factory : public obs::source_factory<test_factory, test_instance> {
public:
	test_factory(const char *id, uint32_t flags, const std::string &legacy_id)
	{
		// The record keeps the bare pointer, so the caller's string has to outlive the factory;
		// the tests pass literals and constants.
		info.id = id;
		info.type = OBS_SOURCE_TYPE_INPUT;
		info.output_flags = flags;
		enable_size();
		enable_active_sources();
		// Id, type and flags are in the record by now, since the flags decide which callbacks get
		// installed. The legacy id follows last, because its record repeats the finished one.
		finish_setup();
		register_proxy(legacy_id);
	}

	const obs_source_info &record() const { return info; }
	// Gives null for an id that is not a legacy id of this factory. The record belongs to the
	// factory, so the pointer must not be used after it.
	const obs_source_info *proxy(const std::string &id) const
	{
		auto found = proxies.find(id);
		return found == proxies.end() ? nullptr : found->second.get();
	}

protected:
	const char *get_name() override { return "Test Type"; }

	// data is null when libobs asks for the type's properties instead of a source's. The caller
	// owns the returned object and destroys it.
	obs_properties_t *get_properties2(test_instance *data) override
	{
		std::lock_guard<std::mutex> hold(seen.lock);
		seen.properties_for.push_back(data);
		return obs_properties_create();
	}
};

// The callbacks of a record that are set, by their field names.
std::vector<std::string> installed(const obs_source_info &info)
{
	// A callback missing from this table goes unnoticed by the tests. The older get_defaults and
	// get_properties stand beside their "2" forms, so a record that used them would show up as
	// different.
	std::vector<std::pair<std::string, bool>> fields = {
		{"get_name", info.get_name != nullptr},
		{"create", info.create != nullptr},
		{"destroy", info.destroy != nullptr},
		{"get_width", info.get_width != nullptr},
		{"get_height", info.get_height != nullptr},
		{"get_defaults", info.get_defaults != nullptr},
		{"get_properties", info.get_properties != nullptr},
		{"update", info.update != nullptr},
		{"activate", info.activate != nullptr},
		{"deactivate", info.deactivate != nullptr},
		{"show", info.show != nullptr},
		{"hide", info.hide != nullptr},
		{"video_tick", info.video_tick != nullptr},
		{"video_render", info.video_render != nullptr},
		{"filter_video", info.filter_video != nullptr},
		{"filter_audio", info.filter_audio != nullptr},
		{"enum_active_sources", info.enum_active_sources != nullptr},
		{"save", info.save != nullptr},
		{"load", info.load != nullptr},
		{"mouse_click", info.mouse_click != nullptr},
		{"mouse_move", info.mouse_move != nullptr},
		{"mouse_wheel", info.mouse_wheel != nullptr},
		{"focus", info.focus != nullptr},
		{"key_click", info.key_click != nullptr},
		{"filter_remove", info.filter_remove != nullptr},
		{"free_type_data", info.free_type_data != nullptr},
		{"audio_render", info.audio_render != nullptr},
		{"enum_all_sources", info.enum_all_sources != nullptr},
		{"transition_start", info.transition_start != nullptr},
		{"transition_stop", info.transition_stop != nullptr},
		{"get_defaults2", info.get_defaults2 != nullptr},
		{"get_properties2", info.get_properties2 != nullptr},
		{"audio_mix", info.audio_mix != nullptr},
		{"media_play_pause", info.media_play_pause != nullptr},
		{"missing_files", info.missing_files != nullptr},
		{"video_get_color_space", info.video_get_color_space != nullptr},
	};
	std::vector<std::string> names;
	// The names come out in table order, so a caller that compares them with plus() has to sort
	// them first.
	for (const auto &[name, set] : fields)
		if (set)
			names.push_back(name);
	return names;
}

const std::vector<std::string> always = {"get_name",      "create",         "destroy",
					 "get_width",     "get_height",     "update",
					 "video_tick",    "video_render",   "enum_active_sources",
					 "save",          "load",           "filter_remove",
					 "get_defaults2", "get_properties2"};

// Takes the names by value, so the shared list stays unchanged, and sorts so that order does not
// matter in a comparison. plus(always, {"audio_render"}) gives 15 names with "audio_render" first.
std::vector<std::string> plus(std::vector<std::string> names, const std::vector<std::string> &more)
{
	names.insert(names.end(), more.begin(), more.end());
	std::sort(names.begin(), names.end());
	return names;
}

constexpr char type_id[] = "vexra-test-type";
constexpr char legacy_id[] = "vexra_test_type";
// The three flags are 0x1, 0x8 and 0x80, together 0x89.
constexpr uint32_t browser_like = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_DO_NOT_DUPLICATE;

OBSSourceAutoRelease create_source(const char *id, const char *json = "{}")
{
	OBSDataAutoRelease settings = obs_data_create_from_json(json);
	return obs_source_create_private(id, "test source", settings);
}

// For tests that work with video_ticks: libobs puts off the update of a video source to a tick of
// its video thread, so such an update needs running video.
host_options video_host()
{
	host_options options;
	options.load_plugin = false;
	options.load_browser = false;
	options.reset_video = true;
	return options;
}
} // namespace

TEST(SourceFactory, FlagsDecideWhichCallbacksAreInstalled)
{
	struct row {
		const char *id;
		uint32_t flags;
		std::vector<std::string> expected;
	};
	std::vector<row> rows = {
		{"vexra-test-plain", browser_like, plus(always, {})},
		{"vexra-test-interactive", browser_like | OBS_SOURCE_INTERACTION,
		 plus(always, {"mouse_click", "mouse_move", "mouse_wheel", "focus", "key_click"})},
		// Asynchronous video sizes itself from its frames, but the size callbacks set earlier stay.
		{"vexra-test-async", browser_like | OBS_SOURCE_ASYNC, plus(always, {})},
		{"vexra-test-composite", browser_like | OBS_SOURCE_COMPOSITE, plus(always, {"audio_render"})},
	};

	host_options options;
	options.load_plugin = false;
	options.load_browser = false;
	obs_host host(options);
	// Each registered record has its factory's address as type_data, so the factories stay alive
	// and in place until the test ends. The pointers allow the vector to grow without moving them.
	std::vector<std::unique_ptr<test_factory>> factories;
	for (const auto &row : rows) {
		SCOPED_TRACE(row.id);
		factories.push_back(std::make_unique<test_factory>(row.id, row.flags, std::string(row.id) + "_old"));
		auto names = installed(factories.back()->record());
		std::sort(names.begin(), names.end());
		EXPECT_EQ(names, row.expected);
		// libobs reports 0 for an id it does not know, so equal flags also prove the registration.
		EXPECT_EQ(obs_get_source_output_flags(row.id), row.flags) << "libobs did not take the type";
		EXPECT_EQ(factories.back()->record().type_data, factories.back().get());
	}
	// Covers the "_old" ids as well, whose flags the loop does not look up.
	EXPECT_FALSE(log_capture::instance().contains("obs_register_source failed"));
}

TEST(SourceFactory, LegacyIdIsADeprecatedCopyServedByTheSameClasses)
{
	host_options options;
	options.load_plugin = false;
	options.load_browser = false;
	obs_host host(options);
	// The legacy id is a temporary string that is gone after this statement, so the proxy's id
	// check below fails if the factory kept a pointer into it.
	auto factory = std::make_unique<test_factory>(type_id, browser_like, std::string("vexra_") + "test_type");

	// 0x89 from browser_like plus 0x100, OBS_SOURCE_DEPRECATED.
	EXPECT_EQ(obs_get_source_output_flags(legacy_id), 0x189u);
	EXPECT_STREQ(obs_source_get_display_name(legacy_id), "Test Type");
	const obs_source_info *proxy = factory->proxy(legacy_id);
	ASSERT_NE(proxy, nullptr);
	EXPECT_STREQ(proxy->id, legacy_id) << "the id must stay valid while the factory lives";
	EXPECT_EQ(proxy->type_data, factory->record().type_data);
	// Both lists are in table order, so they compare without sorting.
	EXPECT_EQ(installed(*proxy), installed(factory->record()));

	OBSSourceAutoRelease stored = create_source(legacy_id);
	EXPECT_EQ(obs_source_get_width(stored), 320u);
	EXPECT_EQ(obs_source_get_height(stored), 240u);
}

TEST(SourceFactory, NameAndPropertiesComeFromTheFactoryWithOrWithoutAnInstance)
{
	host_options options;
	options.load_plugin = false;
	options.load_browser = false;
	obs_host host(options);
	test_factory factory(type_id, browser_like, legacy_id);
	seen.clear();

	EXPECT_STREQ(obs_source_get_display_name(type_id), "Test Type");
	// The caller owns the properties libobs returns, so both calls destroy theirs at once; the
	// recorded pointers are what matters.
	obs_properties_destroy(obs_get_source_properties(type_id));
	OBSSourceAutoRelease source = create_source(type_id);
	obs_properties_destroy(obs_source_properties(source));

	// Declared after the source and the factory, so the lock is let go before either is destroyed.
	std::lock_guard<std::mutex> hold(seen.lock);
	ASSERT_EQ(seen.properties_for.size(), 2u);
	EXPECT_EQ(seen.properties_for[0], nullptr) << "the type's own properties have no instance";
	EXPECT_NE(seen.properties_for[1], nullptr);
}

TEST(SourceFactory, ExceptionInGetWidthGivesZeroAndOneLogLine)
{
	host_options options;
	options.load_plugin = false;
	options.load_browser = false;
	obs_host host(options);
	test_factory factory(type_id, browser_like, legacy_id);
	OBSSourceAutoRelease source = create_source(type_id, R"({"width_throws":true})");
	// Cleared after the creation, so the single line expected below can come only from the size
	// calls.
	log_capture::instance().clear();

	EXPECT_EQ(obs_source_get_width(source), 0u);
	EXPECT_EQ(obs_source_get_height(source), 240u);
	auto lines = log_capture::instance().matching("[VEXRA Pro] Uncaught exception");
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].level, LOG_ERROR);
	// The guard's text is the callback's name, a colon, the exception's message and a full stop.
	EXPECT_EQ(lines[0].text, "[VEXRA Pro] Uncaught exception in '_width': no width today.");
}

TEST(SourceFactory, UpdateIsGuardedAndStampsOnlyWhenItSucceeds)
{
	obs_host host(video_host());
	test_factory factory(type_id, browser_like, legacy_id);
	video_ticks ticks;
	OBSSourceAutoRelease source = create_source(type_id);
	log_capture::instance().clear();

	OBSDataAutoRelease odd = obs_data_create_from_json(R"({"throw_other":true})");
	ASSERT_TRUE(ticks.update(host, source, odd));
	// With no message to show, the line ends right after the callback's name.
	EXPECT_EQ(log_capture::instance().count("[VEXRA Pro] Uncaught exception in '_update'."), 1u);
	// A handle on the source's live settings, so the later checks see what the following updates
	// write.
	OBSDataAutoRelease settings = obs_source_get_settings(source);
	EXPECT_FALSE(obs_data_has_user_value(settings, "version")) << "a failed update must not stamp";
	EXPECT_FALSE(obs_data_has_user_value(settings, "commit"));

	// An update is merged into the stored settings, so throw_other has to be turned off here or it
	// would still win over throw_standard.
	OBSDataAutoRelease standard = obs_data_create_from_json(R"({"throw_other":false,"throw_standard":true})");
	ASSERT_TRUE(ticks.update(host, source, standard));
	EXPECT_EQ(log_capture::instance().count("[VEXRA Pro] Uncaught exception in '_update': bad update."), 1u);
	EXPECT_FALSE(obs_data_has_user_value(settings, "version"));

	OBSDataAutoRelease fine = obs_data_create_from_json(R"({"throw_standard":false})");
	ASSERT_TRUE(ticks.update(host, source, fine));
	// The literal pins the stored number itself; comparing with the constant alone would pass
	// whatever its value.
	EXPECT_EQ(obs_data_get_int(settings, "version"), 281500746514432);
	EXPECT_EQ(obs_data_get_int(settings, "version"), vexra::version::packed);
	ASSERT_TRUE(obs_data_has_user_value(settings, "commit"));
	EXPECT_STREQ(obs_data_get_string(settings, "commit"), "");
}

TEST(SourceFactory, LoadMigratesFromTheStoredVersionThenStamps)
{
	host_options options;
	options.load_plugin = false;
	options.load_browser = false;
	obs_host host(options);
	test_factory factory(type_id, browser_like, legacy_id);
	seen.clear();

	// A missing "version" reads as 0, so the first load migrates from 0. The second migrates from
	// the stamp that the first one wrote: migrate runs even when the version is current.
	OBSSourceAutoRelease fresh = create_source(type_id);
	obs_source_load(fresh);
	obs_source_load(fresh);
	// 4294967296 is 2^32, which would arrive as 0 if the version were cut to 32 bits on its way.
	OBSSourceAutoRelease older = create_source(type_id, R"({"version":4294967296})");
	obs_source_load(older);

	std::lock_guard<std::mutex> hold(seen.lock);
	EXPECT_EQ(seen.migrated, (std::vector<int64_t>{0, vexra::version::packed, 4294967296}));
	EXPECT_EQ(seen.version_at_load, std::vector<int64_t>(3, vexra::version::packed))
		<< "load sees the stamp already written";
}

TEST(SourceFactory, SaveStamps)
{
	host_options options;
	options.load_plugin = false;
	options.load_browser = false;
	obs_host host(options);
	test_factory factory(type_id, browser_like, legacy_id);
	OBSSourceAutoRelease source = create_source(type_id);
	// Neither an update nor a load has run on this source, so the stamp has to come from the save.
	obs_source_save(source);
	OBSDataAutoRelease settings = obs_source_get_settings(source);
	EXPECT_EQ(obs_data_get_int(settings, "version"), vexra::version::packed);
	EXPECT_TRUE(obs_data_has_user_value(settings, "commit"));
}

TEST(SourceFactory, ConstructorFailureLeavesTheSourceWithoutAnInstance)
{
	obs_host host(video_host());
	test_factory factory(type_id, browser_like, legacy_id);
	video_ticks ticks;
	log_capture::instance().clear();

	OBSSourceAutoRelease source = create_source(type_id, R"({"fail_create":true})");
	// libobs keeps a source whose create callback failed, so the handle is valid although nothing
	// stands behind it.
	ASSERT_NE(source.Get(), nullptr);
	EXPECT_EQ(log_capture::instance().count("[VEXRA Pro] Uncaught exception in '_create': cannot start."), 1u);
	EXPECT_EQ(obs_source_get_width(source), 0u);

	// Later callbacks find no instance and do nothing, not even stamp.
	OBSDataAutoRelease settings = obs_data_create_from_json(R"({"throw_other":true})");
	obs_source_update(source, settings);
	// The update is put off to a tick, so one has to pass before its absence in the log means
	// anything.
	ASSERT_TRUE(ticks.wait_past(host, ticks.count()));
	obs_source_load(source);
	OBSDataAutoRelease stored = obs_source_get_settings(source);
	EXPECT_FALSE(obs_data_has_user_value(stored, "version"));
	// Still the line from the creation: had the update reached an instance, throw_other would have
	// added a second.
	EXPECT_EQ(log_capture::instance().count("[VEXRA Pro] Uncaught exception"), 1u);
}
