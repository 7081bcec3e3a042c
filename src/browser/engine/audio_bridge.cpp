#include "browser/engine/audio_bridge.hpp"

#include <cstdlib>
#include <limits>

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <util/platform.h>
#include <util/util_uint64.h>

#include "log.hpp"

namespace vexra::browser::engine {
namespace {
// The world the bridge lives in: not the page's own (MainWorld), so the page's scripts never see it.
constexpr quint32 bridge_world = QWebEngineScript::ApplicationWorld;
constexpr char bridge_name[] = "vexra_audio";
// A block that arrives this close to where the last one ended continues it; further off, OBS's clock of
// its arrival starts a new run.
constexpr uint64_t continuous_ns = 100'000'000;

// In the bridge's world. Every media element of the page that plays is led through Web Audio into a
// processor that hands its samples over and gives the system's output silence. Silent blocks are not sent.
constexpr char capture_script[] = R"JS(
(function () {
  'use strict';
  if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined') return;
  var bridge = null;
  // A channel made as the document starts may find the other end not listening yet (Qt 5): it asks again
  // until it is answered.
  function connect() {
    if (bridge) return;
    new QWebChannel(qt.webChannelTransport, function (channel) { bridge = channel.objects.vexra_audio; });
    setTimeout(connect, 1000);
  }
  connect();
  var context = null, sink = null, taken = new WeakSet();
  function encode(block) {
    var bytes = new Uint8Array(block.buffer), text = '';
    for (var i = 0; i < bytes.length; i += 8192)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return btoa(text);
  }
  function hand_over(event) {
    var input = event.inputBuffer, output = event.outputBuffer;
    for (var c = 0; c < output.numberOfChannels; ++c) output.getChannelData(c).fill(0);
    if (!bridge) return;
    var left = input.getChannelData(0);
    var right = input.numberOfChannels > 1 ? input.getChannelData(1) : left;
    var frames = input.length, block = new Float32Array(frames * 2), sound = false;
    for (var i = 0; i < frames; ++i) {
      block[2 * i] = left[i];
      block[2 * i + 1] = right[i];
      sound = sound || left[i] !== 0 || right[i] !== 0;
    }
    if (sound) bridge.push(2, context.sampleRate, frames, encode(block));
  }
  function start() {
    if (context) return;
    context = new AudioContext();
    sink = context.createScriptProcessor(2048, 2, 2);
    sink.onaudioprocess = hand_over;
    sink.connect(context.destination);
  }
  function take(element) {
    if (!(element instanceof HTMLMediaElement) || taken.has(element)) return;
    taken.add(element);
    try {
      start();
      context.createMediaElementSource(element).connect(sink);
      if (context.state === 'suspended') context.resume();
    } catch (error) {}
  }
  function take_playing() {
    var elements = document.querySelectorAll('audio, video');
    for (var i = 0; i < elements.length; ++i)
      if (!elements[i].paused) take(elements[i]);
  }
  document.addEventListener('play', function (event) { take(event.target); }, true);
  document.addEventListener('playing', function (event) { take(event.target); }, true);
  // This script may start after the page's first sound did (Qt 5): what already plays is looked for.
  document.addEventListener('DOMContentLoaded', take_playing);
  setInterval(take_playing, 1000);
})();
)JS";

// In the page's own world, without the bridge: a media element made by a script and never put into the
// document is put into a hidden holder there when it plays, where the bridge's world can see it.
constexpr char holder_script[] = R"JS(
(function () {
  'use strict';
  var play = HTMLMediaElement.prototype.play, holder = null;
  HTMLMediaElement.prototype.play = function () {
    try {
      if (!this.isConnected && document.documentElement) {
        if (!holder || !holder.isConnected) {
          holder = document.createElement('div');
          holder.hidden = true;
          document.documentElement.appendChild(holder);
        }
        holder.appendChild(this);
      }
    } catch (error) {}
    return play.apply(this, arguments);
  };
})();
)JS";

QString channel_library()
{
	QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
	if (!file.open(QIODevice::ReadOnly))
		return {};
	return QString::fromUtf8(file.readAll());
}

QWebEngineScript script(const QString &name, const QString &source, quint32 world)
{
	QWebEngineScript made;
	made.setName(name);
	made.setSourceCode(source);
	made.setWorldId(world);
	made.setInjectionPoint(QWebEngineScript::DocumentCreation);
	made.setRunsOnSubFrames(false);
	return made;
}

// Base64 text of at most the largest block; a longer text is not decoded at all.
constexpr int largest_text = static_cast<int>((audio_blocks::largest_block + 2) / 3 * 4);
} // namespace

audio_bridge::audio_bridge(obs_weak_source_t *source, QObject *parent) : QObject(parent)
{
	obs_weak_source_addref(source);
	_source = source;
}

void audio_bridge::attach(QWebEnginePage &page)
{
	const QString library = channel_library();
	if (library.isEmpty()) {
		VEXRA_LOG(LOG_WARNING, "Qt WebChannel's script is missing; pages' sound stays out of OBS.");
		return;
	}
	auto *channel = new QWebChannel(&page);
	channel->registerObject(QString::fromLatin1(bridge_name), this);
	page.setWebChannel(channel, bridge_world);
	// One script: the engine keeps no order among scripts injected at the same point (Qt 5).
	page.scripts().insert(
		script(QStringLiteral("vexra-audio"), library + QString::fromLatin1(capture_script), bridge_world));
	page.scripts().insert(script(QStringLiteral("vexra-audio-holder"), QString::fromLatin1(holder_script),
				     QWebEngineScript::MainWorld));
	page.setAudioMuted(true);
}

void audio_bridge::push(double channels, double rate, double frames, const QString &samples)
{
	const uint64_t now = os_gettime_ns();
	QByteArray data;
	size_t bytes = std::numeric_limits<size_t>::max();
	if (samples.size() <= largest_text) {
		data = QByteArray::fromBase64(samples.toLatin1());
		bytes = static_cast<size_t>(data.size());
	}
	if (_blocks.admit(channels, rate, frames, bytes, now) != audio_verdict::accepted) {
		refuse(now);
		return;
	}
	output(static_cast<int>(channels), static_cast<int>(rate), static_cast<int>(frames), data, now);
}

void audio_bridge::refuse(uint64_t now_ns)
{
	const std::string report = _blocks.refusal_report(now_ns);
	if (!report.empty())
		VEXRA_LOG(LOG_WARNING, "%s", report.c_str());
}

void audio_bridge::output(int channels, int rate, int frames, const QByteArray &samples, uint64_t now_ns)
{
	OBSSourceAutoRelease source = obs_weak_source_get_source(_source);
	// Without OBS's audio (a host that set up none) there is nowhere for the sound to go.
	if (!source || !obs_get_audio())
		return;
	QByteArray block = samples;
	audio_blocks::clean(reinterpret_cast<float *>(block.data()), static_cast<size_t>(channels) * frames);

	const uint64_t duration =
		util_mul_div64(static_cast<uint64_t>(frames), 1'000'000'000ULL, static_cast<uint64_t>(rate));
	const uint64_t arrived = now_ns > duration ? now_ns - duration : 0;
	const uint64_t gap = arrived > _next_timestamp ? arrived - _next_timestamp : _next_timestamp - arrived;
	const uint64_t timestamp = _next_timestamp != 0 && gap < continuous_ns ? _next_timestamp : arrived;
	_next_timestamp = timestamp + duration;

	obs_source_audio audio = {};
	audio.data[0] = reinterpret_cast<const uint8_t *>(block.constData());
	audio.frames = static_cast<uint32_t>(frames);
	// OBS's layouts are numbered by their channels, save 7.1.
	audio.speakers = static_cast<speaker_layout>(channels);
	audio.format = AUDIO_FORMAT_FLOAT;
	audio.samples_per_sec = static_cast<uint32_t>(rate);
	audio.timestamp = timestamp;
	obs_source_output_audio(source, &audio);
}

} // namespace vexra::browser::engine
