#pragma once

#include <cstdint>
#include <string>

#include <obs.h>

namespace vexra::test {

// What a stand-in browser source was given, read through its procedure handler as any OBS component could.
struct browser_record {
	static constexpr char procedure[] = "get_recorded_settings";
	static constexpr char declaration[] =
		"void get_recorded_settings(out int updates, out string created, out string updated, out int colour)";

	bool found = false;    // the source is a stand-in browser source
	long long updates = 0; // update callbacks received since creation
	std::string created;   // settings at creation, as JSON
	std::string updated;   // settings at the last update, as JSON (empty before any)
	uint32_t colour = 0;   // the colour it draws, 0xAARRGGBB

	static browser_record read(obs_source_t *source)
	{
		browser_record result;
		calldata_t call;
		calldata_init(&call);
		if (source && proc_handler_call(obs_source_get_proc_handler(source), procedure, &call)) {
			result.found = true;
			result.updates = calldata_int(&call, "updates");
			result.created = text(calldata_string(&call, "created"));
			result.updated = text(calldata_string(&call, "updated"));
			result.colour = uint32_t(calldata_int(&call, "colour"));
		}
		calldata_free(&call);
		return result;
	}

	// The colour a page at `url` is drawn in: different addresses get visibly different colours (FNV-1a),
	// always opaque.
	static uint32_t colour_for(const std::string &url)
	{
		uint32_t hash = 2166136261u;
		for (unsigned char byte : url)
			hash = (hash ^ byte) * 16777619u;
		return 0xFF000000u | (hash & 0x00FFFFFFu);
	}

private:
	static std::string text(const char *value) { return value ? value : ""; }
};

} // namespace vexra::test
