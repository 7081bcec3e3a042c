// The alert, chat and label sources as OBS sees them: registration, sizes, page addresses and the updates
// their obs-browser children receive. Real libobs with a 1920 x 1080 canvas; the children are the stand-in
// obs-browser module's sources, which record what they were given.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <obs-module.h>
#include <obs.hpp>

#include "browser_record.hpp"
#include "build_settings.hpp"
#include "configuration.hpp"
#include "log_capture.hpp"
#include "obs_host.hpp"
#include "support/source_pixels.hpp"
#include "paths.hpp"
#include "video_ticks.hpp"

using namespace vexra::test;

namespace {
// Ends in a slash, like overlay below, so the tests append a path directly.
const std::string production = std::string("https://www.") + vexra::build::production_domain + "/";
const std::string overlay = production + "obs/browser-source/" + stored_token + "/";

// A host with the plug-in loaded, a stored machine token and a canvas.
struct plugin_host {
	// extra_config is a piece of JSON with further members for the plug-in's configuration, such
	// as "sandbox":true. With load_browser false, the obs-browser module is left out.
	explicit plugin_host(const std::string &extra_config = "", bool load_browser = true)
		: host(options(root, extra_config, load_browser))
	{
	}

	// Static because it runs while host is still being constructed; it may use root, which is
	// complete by then.
	static host_options options(const temporary_root &root, const std::string &extra_config, bool browser)
	{
		// Has to be on disk before the host is constructed, since that is when the plug-in is
		// loaded.
		obs_host::write_plugin_config(root, config_with_token(extra_config));
		host_options chosen;
		chosen.root = root;
		chosen.reset_video = true;
		chosen.load_browser = browser;
		return chosen;
	}

	// The order of these members matters: root is constructed before the options use it, and host
	// before ticks. Destruction goes the other way, so the directory outlives the host that runs
	// on it.
	temporary_root root;
	obs_host host;
	video_ticks ticks;
};

// The fixed name is checked again in SettingsGivenToTheBrowserChild, where the child must carry it
// too.
OBSSourceAutoRelease create_source(const char *id, const std::string &json = "{}")
{
	OBSDataAutoRelease settings = obs_data_create_from_json(json.c_str());
	return obs_source_create_private(id, "VEXRA test source", settings);
}

OBSDataAutoRelease json_settings(const std::string &json)
{
	return obs_data_create_from_json(json.c_str());
}

// The children a source reports as active: what OBS shows as part of it.
std::vector<obs_source_t *> children_of(obs_source_t *source)
{
	// The enumeration finishes before this function returns, so passing the address of a local is
	// fine. The lambda captures nothing, as it has to convert to a C callback. The pointers are
	// borrowed: no reference is added, so they are good only while the parent keeps its children.
	std::vector<obs_source_t *> found;
	obs_source_enum_active_sources(
		source,
		[](obs_source_t *, obs_source_t *child, void *param) {
			static_cast<std::vector<obs_source_t *> *>(param)->push_back(child);
		},
		&found);
	return found;
}

// Null for no child and also for several, so a test that expects one child notices either case.
// The result is borrowed, as in children_of.
obs_source_t *child_of(obs_source_t *source)
{
	auto children = children_of(source);
	return children.size() == 1 ? children[0] : nullptr;
}

OBSDataAutoRelease child_settings(obs_source_t *source)
{
	return obs_source_get_settings(child_of(source));
}

// The string is copied into the result before the temporary settings are released.
std::string child_url(obs_source_t *source)
{
	return obs_data_get_string(child_settings(source), "url");
}

// A plain copy of one property, which can be compared after the libobs object is gone.
struct property_view {
	std::string name;
	obs_property_type type;
	std::string label;
	int subtype; // text type, or list type
	// Pairs of the shown name and the stored value, in list order. Empty for anything but a list.
	std::vector<std::pair<std::string, std::string>> items;

	bool operator==(const property_view &other) const
	{
		return name == other.name && type == other.type && label == other.label && subtype == other.subtype &&
		       items == other.items;
	}
};

// GoogleTest finds this by its name and prints views with it when a comparison fails. It gives the
// number of items instead of the items, as a font list has 39 of them.
void PrintTo(const property_view &view, std::ostream *out)
{
	*out << view.name << " (type " << view.type << ", " << view.subtype << ") \"" << view.label << "\" "
	     << view.items.size() << " items";
}

// Takes ownership of the properties and destroys them, so a caller can pass the result of a libobs
// call straight in. The views keep the order of the properties.
std::vector<property_view> describe(obs_properties_t *properties)
{
	std::vector<property_view> views;
	// obs_property_next moves p to the next property and leaves it null after the last, which ends
	// the loop.
	for (obs_property_t *p = obs_properties_first(properties); p; obs_property_next(&p)) {
		property_view view{obs_property_name(p), obs_property_get_type(p), obs_property_description(p), 0, {}};
		if (view.type == OBS_PROPERTY_TEXT)
			view.subtype = obs_property_text_type(p);
		if (view.type == OBS_PROPERTY_LIST) {
			view.subtype = obs_property_list_type(p);
			// The items are read as strings below, which suits only a list in string format.
			EXPECT_EQ(obs_property_list_format(p), OBS_COMBO_FORMAT_STRING) << view.name;
			for (size_t i = 0; i < obs_property_list_item_count(p); ++i)
				view.items.emplace_back(obs_property_list_item_name(p, i),
							obs_property_list_item_string(p, i));
		}
		views.push_back(view);
	}
	// Comes after the loop, because the names and labels are copied out of the properties there.
	obs_properties_destroy(properties);
	return views;
}

// Each font's name is both label and value. The order counts, as describe() results are compared
// item by item, and the first entry is also the default font in the Defaults test.
std::vector<std::pair<std::string, std::string>> font_items()
{
	const char *names[] = {"Alfa Slab One",  "Anton",          "Arbutus",       "Audiowide",        "Azonix",
			       "Bangers",        "Bebas Neue",     "Black Ops One", "Brick Sans",       "Built Titling",
			       "Bungee",         "Chewy",          "Cinzel",        "Evogria",          "Fredoka One",
			       "Gotham Ultra",   "Lobster",        "Luckiest Guy",  "Nemesis Grant",    "Open Sans",
			       "Oswald",         "Pacifico",       "Patua One",     "Permanent Marker", "Pirata One",
			       "Press Start 2P", "Qualy",          "Righteous",     "Roboto",           "Sancreek",
			       "Shojumaru",      "Sigmar One",     "Slackey",       "Squada One",       "Teko",
			       "Ubuntu",         "UnifrakturCook", "Vampiro One",   "Wallpoet"};
	std::vector<std::pair<std::string, std::string>> items;
	for (const char *name : names)
		items.emplace_back(name, name);
	return items;
}

// The canvas as the source draws itself on it, one 0xAARRGGBB value per pixel.
} // namespace

TEST(SourceTypes, RegisteredAsInputsWithTheirFlagsAndNames)
{
	plugin_host fixture;
	ASSERT_TRUE(fixture.host.plugin_loaded());

	std::vector<std::string> inputs;
	const char *id = nullptr;
	// The index runs until libobs returns false. The ids are copied, so the search below does not
	// depend on its pointers.
	for (size_t i = 0; obs_enum_input_types(i, &id); ++i)
		inputs.push_back(id);

	struct row {
		const char *id;
		uint32_t flags;
		const char *name;
	};
	// 0xc9 is 0x1 video, 0x8 custom draw, 0x40 composite and 0x80 do not duplicate. The underscore
	// ids add 0x100, deprecated, which makes 0x1c9, and share the display name.
	const row rows[] = {
		{"vexra-alert", 0xc9, "VEXRA Alerts"}, {"vexra_alert", 0x1c9, "VEXRA Alerts"},
		{"vexra-chat", 0xc9, "VEXRA Chat"},    {"vexra_chat", 0x1c9, "VEXRA Chat"},
		{"vexra-label", 0xc9, "VEXRA Label"},  {"vexra_label", 0x1c9, "VEXRA Label"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.id);
		EXPECT_NE(std::find(inputs.begin(), inputs.end(), row.id), inputs.end());
		EXPECT_EQ(obs_get_source_output_flags(row.id), row.flags);
		EXPECT_STREQ(obs_source_get_display_name(row.id), row.name);
	}
}

TEST(SourceTypes, PropertiesInOrderWithLabelsAndItems)
{
	plugin_host fixture;
	const auto fonts = font_items();

	// The vectors are compared in order, so this also pins that Size is the alert's sole property.
	EXPECT_EQ(describe(obs_get_source_properties("vexra-alert")),
		  (std::vector<property_view>{{"Size",
					       OBS_PROPERTY_TEXT,
					       "Size (pixels or percent of the canvas, e.g. 800x600 or 50%)",
					       OBS_TEXT_DEFAULT,
					       {}}}));

	EXPECT_EQ(describe(obs_get_source_properties("vexra-chat")),
		  (std::vector<property_view>{
			  {"Size",
			   OBS_PROPERTY_TEXT,
			   "Size (pixels or percent of the canvas, e.g. 400x800 or 20%x100%)",
			   OBS_TEXT_DEFAULT,
			   {}},
			  {"Color", OBS_PROPERTY_COLOR, "Text Color", 0, {}},
			  {"Font", OBS_PROPERTY_LIST, "Font", OBS_COMBO_TYPE_LIST, fonts},
		  }));

	// Shown name first, stored value second. The value becomes a path segment of the label's page,
	// so changing one changes the address as well.
	std::vector<std::pair<std::string, std::string>> types = {
		{"Latest Follower", "latest-follow"},
		{"Latest Subscriber", "latest-subscribe"},
		{"Latest Cheer", "latest-cheer"},
		{"Top Cheer", "top-cheer"},
		{"Latest Donation", "latest-donation"},
		{"Top Donation", "top-donation"},
		{"Countdown", "countdown"},
	};
	EXPECT_EQ(describe(obs_get_source_properties("vexra-label")),
		  (std::vector<property_view>{
			  {"Size", OBS_PROPERTY_TEXT, "Size (pixels, e.g. 256x64)", OBS_TEXT_DEFAULT, {}},
			  {"Type", OBS_PROPERTY_LIST, "Label", OBS_COMBO_TYPE_LIST, types},
			  {"Color", OBS_PROPERTY_COLOR, "Text Color", 0, {}},
			  {"Font", OBS_PROPERTY_LIST, "Font", OBS_COMBO_TYPE_LIST, fonts},
		  }));

	// A source's own properties are the type's.
	OBSSourceAutoRelease chat = create_source("vexra-chat");
	// The count is enough here, since the contents were compared above.
	EXPECT_EQ(describe(obs_source_properties(chat)).size(), 3u);
}

TEST(SourceTypes, Defaults)
{
	plugin_host fixture;
	OBSDataAutoRelease alert = obs_get_source_defaults("vexra-alert");
	// The default getters are used on purpose: a value stored as a user setting would not satisfy
	// them.
	EXPECT_STREQ(obs_data_get_default_string(alert, "Size"), "50%");
	// An alert has neither a colour nor a font, so no defaults for them may appear.
	EXPECT_FALSE(obs_data_has_default_value(alert, "Color"));
	EXPECT_FALSE(obs_data_has_default_value(alert, "Font"));

	OBSDataAutoRelease chat = obs_get_source_defaults("vexra-chat");
	EXPECT_STREQ(obs_data_get_default_string(chat, "Size"), "20%x100%");
	// 0xFFFFFFFF, opaque white. It exceeds a signed 32-bit integer, so a default narrowed to one
	// would read as -1 here.
	EXPECT_EQ(obs_data_get_default_int(chat, "Color"), 4294967295);
	EXPECT_STREQ(obs_data_get_default_string(chat, "Font"), "Alfa Slab One");
	EXPECT_FALSE(obs_data_has_default_value(chat, "Type"));

	OBSDataAutoRelease label = obs_get_source_defaults("vexra-label");
	EXPECT_STREQ(obs_data_get_default_string(label, "Size"), "256x64");
	EXPECT_STREQ(obs_data_get_default_string(label, "Type"), "latest-follow");
	EXPECT_EQ(obs_data_get_default_int(label, "Color"), 4294967295);
	EXPECT_STREQ(obs_data_get_default_string(label, "Font"), "Alfa Slab One");

	// The deprecated id has to give the same defaults as its successor.
	OBSDataAutoRelease legacy = obs_get_source_defaults("vexra_label");
	EXPECT_STREQ(obs_data_get_default_string(legacy, "Size"), "256x64");
}

TEST(SourceSizes, TextsGiveTheSizesOfSourceAndChild)
{
	// One row is one text, applied either to a new source or as an update to an existing one.
	// Source and child have separate columns because their lower limits differ.
	struct row {
		const char *id;
		const char *before; // a size applied first, or null for a new source with `text`
		const char *text;
		uint32_t width, height;             // as OBS sees the source
		uint32_t child_width, child_height; // as the browser child is told
	};
	// Percentages are of 1920 x 1080 and cut down to whole pixels: 33.3% gives 639.36 and 359.64,
	// so 639 x 359. The two halves are read separately, which lets "20x50%" mix pixels and
	// percent. A single number serves for both sides. A capital X is no separator, so "640X480"
	// counts as 640 alone. For a label the percent sign has no effect: "50%" gives 50 x 50.
	const row rows[] = {
		// Pixels or percent of the canvas, "x" between width and height.
		{"vexra-alert", nullptr, "50%", 960, 540, 960, 540},
		{"vexra-alert", nullptr, "20%x100%", 384, 1080, 384, 1080},
		{"vexra-alert", nullptr, "33.3%", 639, 359, 639, 359},
		{"vexra-alert", nullptr, "800x600", 800, 600, 800, 600},
		{"vexra-alert", nullptr, "300", 300, 300, 300, 300},
		{"vexra-alert", nullptr, "20x50%", 20, 540, 20, 540},
		{"vexra-alert", nullptr, " 640", 640, 640, 640, 640},
		{"vexra-alert", nullptr, "640X480", 640, 640, 640, 640},
		{"vexra-alert", nullptr, "4294967295x1", 4294967295u, 1, 4294967295u, 16},
		// Tiny sizes: OBS gets at least 1, the child at least 16.
		{"vexra-alert", nullptr, "10x10", 10, 10, 16, 16},
		{"vexra-alert", nullptr, "0", 1, 1, 16, 16},
		// Unreadable: a new source keeps 128 x 128, an existing one its size.
		{"vexra-alert", nullptr, "", 128, 128, 128, 128},
		{"vexra-alert", nullptr, "abc", 128, 128, 128, 128},
		{"vexra-alert", "800x600", "", 800, 600, 800, 600},
		{"vexra-alert", "800x600", "x", 800, 600, 800, 600},
		{"vexra-alert", "800x600", "abc", 800, 600, 800, 600},
		{"vexra-alert", "800x600", "50%x", 800, 600, 800, 600},
		{"vexra-alert", "800x600", "x50", 800, 600, 800, 600},
		{"vexra-alert", "800x600", "99999999999999999999", 800, 600, 800, 600},
		// Negative or beyond 32 bits would be absurd dimensions: refused like unreadable text.
		{"vexra-alert", "800x600", "-5x10", 800, 600, 800, 600},
		{"vexra-alert", "800x600", "10x4294967296", 800, 600, 800, 600},
		{"vexra-alert", "800x600", "-50%", 800, 600, 800, 600},
		{"vexra-alert", "800x600", "1e12%", 800, 600, 800, 600},
		{"vexra-alert", "800x600", "nan%", 800, 600, 800, 600},
		{"vexra-alert", "800x600", "inf%", 800, 600, 800, 600},
		{"vexra-alert", "800x600", "50%", 960, 540, 960, 540},
		{"vexra-chat", nullptr, "20%x100%", 384, 1080, 384, 1080},
		{"vexra-chat", "20%x100%", "400x800", 400, 800, 400, 800},
		// Labels: pixels only.
		{"vexra-label", nullptr, "256x64", 256, 64, 256, 64},
		{"vexra-label", nullptr, "300x100", 300, 100, 300, 100},
		{"vexra-label", nullptr, "128", 128, 128, 128, 128},
		{"vexra-label", nullptr, "50%", 50, 50, 50, 50},
		{"vexra-label", nullptr, "8x8", 8, 8, 16, 16},
		{"vexra-label", nullptr, "640X480", 640, 640, 640, 640},
		{"vexra-label", "300x100", "300x", 300, 100, 300, 100},
		{"vexra-label", "300x100", "abc", 300, 100, 300, 100},
		{"vexra-label", "300x100", "x5", 300, 100, 300, 100},
		{"vexra-label", "300x100", "-1x5", 300, 100, 300, 100},
		{"vexra-label", "300x100", "5x4294967296", 300, 100, 300, 100},
		{"vexra-label", "300x100", "64x32", 64, 32, 64, 32},
	};

	// One host serves all rows; each pass makes a source of its own, so no size carries over.
	plugin_host fixture;
	for (const auto &row : rows) {
		SCOPED_TRACE(std::string(row.id) + " " + (row.before ? row.before : "(new)") + " -> '" + row.text +
			     "'");
		OBSDataAutoRelease settings = obs_data_create();
		// An existing source starts from `before`, so a refused text has a size to fall back on
		// that differs from the 128 x 128 of a new one.
		obs_data_set_string(settings, "Size", row.before ? row.before : row.text);
		OBSSourceAutoRelease source = obs_source_create_private(row.id, "sized", settings);
		// A source without a child would make the size checks below meaningless, so the test stops
		// here.
		ASSERT_NE(child_of(source), nullptr);
		if (row.before) {
			obs_data_set_string(settings, "Size", row.text);
			// libobs applies the update on the video thread, so the sizes are read after ticks has
			// seen it through. Refused texts take the same path and must leave both sizes alone.
			ASSERT_TRUE(fixture.ticks.update(fixture.host, source, settings));
		}
		EXPECT_EQ(obs_source_get_width(source), row.width);
		EXPECT_EQ(obs_source_get_height(source), row.height);
		OBSDataAutoRelease child = child_settings(source);
		// Read from the child's settings and not from its source size, as this is what the plug-in
		// passed on. obs_data integers have 64 bits, so 4294967295 comes back whole.
		EXPECT_EQ(obs_data_get_int(child, "width"), row.child_width);
		EXPECT_EQ(obs_data_get_int(child, "height"), row.child_height);
	}
}

TEST(SourceAddresses, PagesForTokenFontColourAndType)
{
	struct row {
		const char *id;
		const char *settings;
		// A std::string, because the expected addresses are put together at run time from overlay
		// and a path.
		std::string url;
	};
	// The colour is written as eight upper-case hex digits without reordering its bytes:
	// 4278190335 is FF0000FF and 4278255360 is FF00FF00. 4886718345 is 0x123456789, so dropping
	// all but the low 32 bits leaves 23456789. A space becomes %20, not a plus sign, and Ü becomes
	// %C3%9C, its two UTF-8 bytes.
	const row rows[] = {
		{"vexra-alert", "{}", overlay + "alerts/"},
		{"vexra-chat", "{}", overlay + "chat/?font-family=Alfa%20Slab%20One&color=FFFFFFFF"},
		{"vexra-chat", R"({"Font":"Press Start 2P","Color":4278190335})",
		 overlay + "chat/?font-family=Press%20Start%202P&color=FF0000FF"},
		// Only the low 32 bits are a colour; small values keep their leading zeros.
		{"vexra-chat", R"({"Color":4886718345})",
		 overlay + "chat/?font-family=Alfa%20Slab%20One&color=23456789"},
		{"vexra-chat", R"({"Color":255})", overlay + "chat/?font-family=Alfa%20Slab%20One&color=000000FF"},
		// Everything outside letters, digits and "-._~" is percent-encoded, byte by byte.
		{"vexra-chat", R"({"Font":"Ünï & Co/~._-+%"})",
		 overlay + "chat/?font-family=%C3%9Cn%C3%AF%20%26%20Co%2F~._-%2B%25&color=FFFFFFFF"},
		{"vexra-label", "{}", overlay + "latest-follow/?font-family=Alfa%20Slab%20One&color=FFFFFFFF"},
		{"vexra-label", R"({"Type":"top-donation","Font":"Roboto","Color":4278255360})",
		 overlay + "top-donation/?font-family=Roboto&color=FF00FF00"},
		// The type is a path segment: it cannot leave it.
		{"vexra-label", R"({"Type":"../a/b?c"})",
		 overlay + "..%2Fa%2Fb%3Fc/?font-family=Alfa%20Slab%20One&color=FFFFFFFF"},
		{"vexra_chat", "{}", overlay + "chat/?font-family=Alfa%20Slab%20One&color=FFFFFFFF"},
	};

	plugin_host fixture;
	for (const auto &row : rows) {
		SCOPED_TRACE(std::string(row.id) + " " + row.settings);
		OBSSourceAutoRelease source = create_source(row.id, row.settings);
		// No update is made first: the child has to get the right address when it is created.
		EXPECT_EQ(child_url(source), row.url);
	}
}

TEST(SourceAddresses, SandboxDomainWhenTheConfigurationAsksForIt)
{
	// The raw string holds members for the configuration object, without braces of their own.
	plugin_host fixture(R"("sandbox":true,"sandbox_url":"localhost:1234")");
	OBSSourceAutoRelease alert = create_source("vexra-alert");
	EXPECT_EQ(child_url(alert),
		  std::string("https://www.localhost:1234/obs/browser-source/") + stored_token + "/alerts/");
	OBSSourceAutoRelease label = create_source("vexra-label");
	EXPECT_EQ(child_url(label), std::string("https://www.localhost:1234/obs/browser-source/") + stored_token +
					    "/latest-follow/?font-family=Alfa%20Slab%20One&color=FFFFFFFF");
}

TEST(SourceChild, SettingsGivenToTheBrowserChild)
{
	plugin_host fixture;
	struct row {
		const char *id;
		bool reroute_audio;
	};
	// Alerts are the one type whose child does not reroute its audio.
	for (const row &row : {row{"vexra-alert", false}, row{"vexra-chat", true}, row{"vexra-label", true}}) {
		SCOPED_TRACE(row.id);
		OBSSourceAutoRelease source = create_source(row.id);
		auto children = children_of(source);
		ASSERT_EQ(children.size(), 1u);
		EXPECT_STREQ(obs_source_get_id(children[0]), "browser_source");
		// The child takes over the name of its parent.
		EXPECT_STREQ(obs_source_get_name(children[0]), "VEXRA test source");

		auto record = browser_record::read(children[0]);
		ASSERT_TRUE(record.found);
		// The record holds the settings as JSON text, so they are parsed back to check single
		// keys.
		OBSDataAutoRelease created = obs_data_create_from_json(record.created.c_str());
		EXPECT_EQ(obs_data_get_bool(created, "reroute_audio"), row.reroute_audio);
		EXPECT_FALSE(obs_data_get_bool(created, "fps_custom"));
		EXPECT_FALSE(obs_data_get_bool(created, "restart_when_active"));
		EXPECT_TRUE(obs_data_get_bool(created, "shutdown"));
		// A missing key would read as false or 0 too, so the checks above cannot tell it from a
		// value that was set. This loop makes sure the plug-in wrote each of these keys itself.
		for (const char *key :
		     {"width", "height", "fps_custom", "reroute_audio", "restart_when_active", "shutdown", "url"})
			EXPECT_TRUE(obs_data_has_user_value(created, key)) << key << " was left to the child's default";
		// The address given at creation must still be the one in the child's current settings.
		EXPECT_EQ(obs_data_get_string(created, "url"), child_url(source));
	}
}

// Follows the child's update counter step by step: 0 after the creation, 1 after the first update,
// still 1 while the result stays the same, and 2 after a real change of size.
TEST(SourcePush, FirstUpdatePushesUnchangedSettingsNever)
{
	plugin_host fixture;
	auto &ticks = fixture.ticks;
	auto &host = fixture.host;
	OBSDataAutoRelease settings = json_settings(R"({"Size":"50%"})");
	OBSSourceAutoRelease alert = obs_source_create_private("vexra-alert", "pushed", settings);
	obs_source_t *child = child_of(alert);
	ASSERT_NE(child, nullptr);
	// An update pushed by mistake would be applied on a tick, so one has to pass before a count of
	// 0 proves anything.
	ASSERT_TRUE(ticks.wait_past(host, ticks.count()));
	EXPECT_EQ(browser_record::read(child).updates, 0) << "creating the child is no update";

	// The settings equal those of the creation, so this push happens although nothing has changed.
	ASSERT_TRUE(ticks.update(host, alert, settings));
	auto first = browser_record::read(child);
	EXPECT_EQ(first.updates, 1) << "the first update always pushes";
	OBSDataAutoRelease pushed = obs_data_create_from_json(first.updated.c_str());
	EXPECT_EQ(obs_data_get_int(pushed, "width"), 960);
	EXPECT_EQ(obs_data_get_string(pushed, "url"), overlay + "alerts/");

	ASSERT_TRUE(ticks.update(host, alert, settings));
	EXPECT_EQ(browser_record::read(child).updates, 1) << "same settings";

	// 50% of 1920 x 1080 is 960 x 540, so the child would receive the same values. What decides is
	// the resulting size, not the text.
	OBSDataAutoRelease same_size = json_settings(R"({"Size":"960x540"})");
	ASSERT_TRUE(ticks.update(host, alert, same_size));
	EXPECT_EQ(browser_record::read(child).updates, 1) << "a different text for the same size";

	OBSDataAutoRelease bigger = json_settings(R"({"Size":"1000x600"})");
	ASSERT_TRUE(ticks.update(host, alert, bigger));
	auto resized = browser_record::read(child);
	EXPECT_EQ(resized.updates, 2);
	OBSDataAutoRelease resized_settings = obs_data_create_from_json(resized.updated.c_str());
	EXPECT_EQ(obs_data_get_int(resized_settings, "width"), 1000);
	EXPECT_EQ(obs_data_get_int(resized_settings, "height"), 600);
	// Beyond the recorded settings, the child itself must report the new width.
	EXPECT_EQ(obs_source_get_width(child), 1000u);
}

// Changes the colour of a chat and then the type of a label, both of which are part of the page
// address.
TEST(SourcePush, ColourChangeIsPushedOnce)
{
	plugin_host fixture;
	auto &ticks = fixture.ticks;
	auto &host = fixture.host;
	OBSSourceAutoRelease chat = create_source("vexra-chat");
	obs_source_t *child = child_of(chat);
	ASSERT_NE(child, nullptr);
	// Empty settings leave the stored ones as they are. This uses up the first push, so later ones
	// can only come from a change.
	OBSDataAutoRelease nothing = obs_data_create();
	ASSERT_TRUE(ticks.update(host, chat, nothing));
	ASSERT_EQ(browser_record::read(child).updates, 1);

	OBSDataAutoRelease red = json_settings(R"({"Color":4278190335})");
	ASSERT_TRUE(ticks.update(host, chat, red));
	auto recolored = browser_record::read(child);
	EXPECT_EQ(recolored.updates, 2);
	OBSDataAutoRelease pushed = obs_data_create_from_json(recolored.updated.c_str());
	EXPECT_EQ(obs_data_get_string(pushed, "url"), overlay + "chat/?font-family=Alfa%20Slab%20One&color=FF0000FF");
	// The push carries the audio setting along with the new address, so the child does not lose it
	// when its colour changes.
	EXPECT_TRUE(obs_data_get_bool(pushed, "reroute_audio"));

	ASSERT_TRUE(ticks.update(host, chat, red));
	EXPECT_EQ(browser_record::read(child).updates, 2) << "the same colour again";

	OBSDataAutoRelease countdown = json_settings(R"({"Type":"countdown"})");
	OBSSourceAutoRelease label = create_source("vexra-label");
	obs_source_t *label_child = child_of(label);
	ASSERT_TRUE(ticks.update(host, label, nothing));
	// The update before this one was the label's first push; changing the type makes the second.
	ASSERT_TRUE(ticks.update(host, label, countdown));
	auto switched = browser_record::read(label_child);
	EXPECT_EQ(switched.updates, 2);
	OBSDataAutoRelease label_pushed = obs_data_create_from_json(switched.updated.c_str());
	EXPECT_EQ(obs_data_get_string(label_pushed, "url"),
		  overlay + "countdown/?font-family=Alfa%20Slab%20One&color=FFFFFFFF");
}

// A load alone, without an update of the source itself, has to reach the child.
TEST(SourcePush, LoadPushesLikeTheFirstUpdate)
{
	plugin_host fixture;
	OBSSourceAutoRelease alert = create_source("vexra-alert");
	obs_source_t *child = child_of(alert);
	obs_source_load(alert);
	// The child is a video source too, so libobs applies the pushed settings on a tick.
	ASSERT_TRUE(fixture.ticks.wait_past(fixture.host, fixture.ticks.count()));
	EXPECT_EQ(browser_record::read(child).updates, 1);
	OBSDataAutoRelease settings = obs_source_get_settings(alert);
	// The load also leaves the version stamp in the alert's own settings.
	EXPECT_EQ(obs_data_get_int(settings, "version"), 281500746514432);
}

// The stored token is changed the way the plug-in's own code changes it; this needs the plug-in's code in
// this process, so the test runs the linked copy's load hook instead of loading the module.
TEST(SourcePush, ChangedMachineTokenIsPushed)
{
	// plugin_host is no use here, since it has the host load the module; the setup is done by
	// hand.
	temporary_root root;
	obs_host::write_plugin_config(root, config_with_token());
	host_options options;
	options.root = root;
	options.reset_video = true;
	options.load_plugin = false;
	obs_host host(options);
	video_ticks ticks;
	obs_module_t *module = nullptr;
	// Opens the module without running its load hook, which libobs leaves to a separate call. That
	// yields a module handle for the linked copy.
	ASSERT_EQ(obs_open_module(&module, paths::plugin_module, paths::plugin_data), MODULE_SUCCESS);
	// The linked copy gets the handle and then the locale before its load hook runs, so both are
	// in place for whatever the hook looks up.
	obs_module_set_pointer(module);
	obs_module_set_locale("en-US");
	ASSERT_TRUE(obs_module_load());

	{
		// This block ends before the unload below, so the source is released while the code that
		// serves it is still loaded.
		OBSSourceAutoRelease alert = create_source("vexra-alert");
		obs_source_t *child = child_of(alert);
		ASSERT_NE(child, nullptr);
		OBSDataAutoRelease nothing = obs_data_create();
		ASSERT_TRUE(ticks.update(host, alert, nothing));
		ASSERT_EQ(browser_record::read(child).updates, 1);

		{
			// Let go before the update: another thread may read the settings for it.
			auto stored = vexra::configuration::instance()->get();
			// Changes the token in the plug-in's stored settings, not in those of the source.
			obs_data_set_string(stored.get(), "UniqueId", "second-token");
		}
		// The source's own settings are the same empty ones as before, so the new token is the
		// sole reason for a second push.
		ASSERT_TRUE(ticks.update(host, alert, nothing));
		auto record = browser_record::read(child);
		EXPECT_EQ(record.updates, 2);
		OBSDataAutoRelease pushed = obs_data_create_from_json(record.updated.c_str());
		// Built from production, because overlay has the old token in it.
		EXPECT_EQ(obs_data_get_string(pushed, "url"), production + "obs/browser-source/second-token/alerts/");
	}

	// Undoes the setup in reverse, while the host is still alive: the load hook's work first, then
	// the locale, and the module pointer last.
	obs_module_unload();
	obs_module_free_locale();
	obs_module_set_pointer(nullptr);
}

TEST(SourceChild, MissingBrowserSourceTypeLeavesTheSourceWithoutAnInstance)
{
#ifdef VEXRA_PAGE_ENGINE
	// In a build with the page engine, that engine has to be turned off as well for creating a
	// child to fail, and the message then names both reasons.
	plugin_host fixture("\"page_engine\":false", false);
	const std::string reason = "obs-browser's browser source is not registered, and the page engine is turned off "
				   "in the plug-in's settings (\"page_engine\": false)";
#else
	plugin_host fixture("", false);
	const std::string reason = "obs-browser's browser source is not registered";
#endif
	// The plug-in itself has to load without obs-browser; the failure belongs to the creation of a
	// source.
	ASSERT_TRUE(fixture.host.plugin_loaded());
	// Cleared after the start of the host, so the lines counted below belong to the three
	// creations.
	log_capture::instance().clear();
	for (const char *id : {"vexra-alert", "vexra-chat", "vexra-label"}) {
		SCOPED_TRACE(id);
		OBSSourceAutoRelease source = create_source(id);
		ASSERT_NE(source.Get(), nullptr);
		EXPECT_EQ(obs_source_get_width(source), 0u) << "no instance answers";
		// With no instance there is nothing to list, and the enumeration must cope with that.
		EXPECT_TRUE(children_of(source).empty());
	}
	auto lines = log_capture::instance().matching("[VEXRA Pro] Uncaught exception");
	// One line for each of the three types.
	ASSERT_EQ(lines.size(), 3u);
	for (const auto &line : lines) {
		// The guard adds its own full stop after the message's.
		EXPECT_EQ(line.text, "[VEXRA Pro] Uncaught exception in '_create': Failed to create browser source: " +
					     reason + "..");
		EXPECT_EQ(line.level, LOG_ERROR);
	}
}

TEST(SourceChild, SourceDrawsItsChildAtTheChildsSize)
{
	plugin_host fixture;
	OBSSourceAutoRelease alert = create_source("vexra-alert", R"({"Size":"50%"})");
	// The recorded colour depends on the page address, so finding it on the canvas shows that this
	// child was drawn with this page.
	uint32_t colour = browser_record::read(child_of(alert)).colour;
	ASSERT_EQ(colour, browser_record::colour_for(overlay + "alerts/"));

	auto pixels = render(alert, 1920, 1080);
	ASSERT_EQ(pixels.size(), size_t(1920) * 1080);
	// The pixels lie row by row: (959, 539) is at 539 * 1920 + 959 = 1035839.
	auto at = [&](uint32_t x, uint32_t y) { return pixels[size_t(y) * 1920 + x]; };
	EXPECT_EQ(at(0, 0), colour);
	// The last pixel inside a 960 x 540 page. Together with (0, 0) it shows that the child is
	// neither shifted nor drawn too small.
	EXPECT_EQ(at(959, 539), colour);
	EXPECT_EQ(at(480, 270), colour);
	// Column 960 and row 540 are the first ones outside the page, so a child drawn even one pixel
	// too large would be noticed.
	EXPECT_EQ(at(960, 270), 0u) << "nothing right of the page";
	EXPECT_EQ(at(480, 540), 0u) << "nothing below the page";
}
