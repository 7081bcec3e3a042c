// The page engine's cost, measured from outside by bench/pages.sh, which reads this program's marks on
// its standard output and samples the process tree's CPU time and memory at each.
//
//   vexra_page_bench obs FPS SECONDS URL
//       the test host with real libobs at FPS on a 1920 x 1080 canvas, no obs-browser: "idle" and
//       "idle-end" SECONDS apart with an empty scene in the program, then one 1920 x 1080 page source in
//       it: "start" once the page draws, "end" SECONDS later; then prints the page's frames (the
//       plug-in's own log line) and OBS's own frame rate
//   vexra_page_bench window SECONDS URL
//       the same page in a plain Qt WebEngine window of 1920 x 1080, nothing else: "start" and "end",
//       then how many pictures a second the engine drew of it
//   vexra_page_bench pages COUNT SECONDS URL
//       COUNT page sources made one after the other, each shown: "loaded-K" 3 s after the K-th came
//       ("loaded-0" with none) and "steady-K" SECONDS later
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTimer>
#include <QWebEngineView>

#include <obs.hpp>

#include "log_capture.hpp"
#include "obs_host.hpp"

using namespace vexra::test;

namespace {
void mark(const std::string &name)
{
	std::printf("mark %s %d\n", name.c_str(), static_cast<int>(getpid()));
	std::fflush(stdout);
}

// Qt's own loop, asleep between events: the benchmark itself costs nothing while it waits.
void wait(int ms)
{
	QEventLoop loop;
	QTimer::singleShot(ms, &loop, &QEventLoop::quit);
	loop.exec();
}

bool set_frame_rate(uint32_t fps)
{
	obs_video_info video = {};
	video.graphics_module = "libobs-opengl";
	video.fps_num = fps;
	video.fps_den = 1;
	video.base_width = video.output_width = 1920;
	video.base_height = video.output_height = 1080;
	video.output_format = VIDEO_FORMAT_NV12;
	video.gpu_conversion = true;
	video.colorspace = VIDEO_CS_709;
	video.range = VIDEO_RANGE_PARTIAL;
	video.scale_type = OBS_SCALE_BICUBIC;
	return obs_reset_video(&video) == OBS_VIDEO_SUCCESS;
}

host_options options(const temporary_root &root)
{
	obs_host::write_plugin_config(root, config_with_token());
	host_options chosen;
	chosen.root = root;
	chosen.reset_video = true;
	chosen.load_browser = false;
	return chosen;
}

OBSSourceAutoRelease page_source(const std::string &url, int number)
{
	OBSDataAutoRelease settings = obs_data_create();
	obs_data_set_string(settings, "url", url.c_str());
	obs_data_set_int(settings, "width", 1920);
	obs_data_set_int(settings, "height", 1080);
	obs_data_set_bool(settings, "shutdown", true);
	return obs_source_create_private("vexra-page", ("bench page " + std::to_string(number)).c_str(), settings);
}

int run_obs(uint32_t fps, int seconds, const std::string &url)
{
	temporary_root root;
	obs_host host(options(root));
	if (!set_frame_rate(fps)) {
		std::fprintf(stderr, "cannot set OBS to %u fps\n", fps);
		return 1;
	}
	OBSSceneAutoRelease scene = obs_scene_create("bench");
	obs_set_output_source(0, obs_scene_get_source(scene));
	wait(2000);
	mark("idle");
	wait(seconds * 1000);
	mark("idle-end");
	{
		OBSSourceAutoRelease page = page_source(url, 1);
		obs_scene_add(scene, page);
		wait(3000);
		const uint32_t frames_before = obs_get_total_frames();
		const uint32_t lagged_before = obs_get_lagged_frames();
		mark("start");
		wait(seconds * 1000);
		mark("end");
		std::printf("obs %.1f fps, %u frames, %u lagged\n", obs_get_active_fps(),
			    obs_get_total_frames() - frames_before, obs_get_lagged_frames() - lagged_before);
		obs_set_output_source(0, nullptr);
		scene = nullptr;
	}
	wait(1000);
	for (const log_line &line : log_capture::instance().matching("A page drew"))
		std::printf("page %s\n", line.text.c_str());
	std::fflush(stdout);
	return 0;
}

int run_window(int seconds, const std::string &url)
{
	int argc = 1;
	char name[] = "vexra_page_bench";
	char *argv[] = {name, nullptr};
	QApplication app(argc, argv);
	QWebEngineView view;
	view.resize(1920, 1080);
	view.setUrl(QUrl(QString::fromStdString(url)));
	view.show();
	wait(3000);
	// How often the engine itself draws the page, which no copy for OBS can outrun. Qt Quick may draw on
	// a thread of its own here.
	std::atomic<long> drawn{0};
	for (QQuickWidget *surface : view.findChildren<QQuickWidget *>()) {
		if (QQuickWindow *window = surface->quickWindow())
			QObject::connect(window, &QQuickWindow::afterRendering, window, [&drawn] { ++drawn; },
					 Qt::DirectConnection);
	}
	mark("start");
	const long before = drawn;
	wait(seconds * 1000);
	const long frames = drawn - before;
	mark("end");
	std::printf("window %.1f fps\n", static_cast<double>(frames) / seconds);
	std::fflush(stdout);
	return 0;
}

int run_pages(int count, int seconds, const std::string &url)
{
	temporary_root root;
	obs_host host(options(root));
	OBSSceneAutoRelease scene = obs_scene_create("bench");
	obs_set_output_source(0, obs_scene_get_source(scene));
	std::vector<OBSSourceAutoRelease> pages;
	for (int i = 0; i <= count; ++i) {
		if (i > 0) {
			pages.push_back(page_source(url, i));
			obs_scene_add(scene, pages.back());
		}
		wait(3000);
		mark("loaded-" + std::to_string(i));
		wait(seconds * 1000);
		mark("steady-" + std::to_string(i));
	}
	obs_set_output_source(0, nullptr);
	// The scene's items hold the pages too.
	scene = nullptr;
	pages.clear();
	wait(1000);
	for (const log_line &line : log_capture::instance().matching("A page drew"))
		std::printf("page %s\n", line.text.c_str());
	std::fflush(stdout);
	return 0;
}
} // namespace

int main(int argc, char **argv)
{
	const std::string mode = argc > 1 ? argv[1] : "";
	try {
		if (mode == "obs" && argc == 5)
			return run_obs(static_cast<uint32_t>(std::stoul(argv[2])), std::stoi(argv[3]), argv[4]);
		if (mode == "window" && argc == 4)
			return run_window(std::stoi(argv[2]), argv[3]);
		if (mode == "pages" && argc == 5)
			return run_pages(std::stoi(argv[2]), std::stoi(argv[3]), argv[4]);
	} catch (const std::exception &error) {
		std::fprintf(stderr, "%s\n", error.what());
		return 1;
	}
	std::fprintf(stderr, "usage: vexra_page_bench obs FPS SECONDS URL | window SECONDS URL | "
			     "pages COUNT SECONDS URL\n");
	return 2;
}
