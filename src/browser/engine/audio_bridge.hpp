#pragma once

#include <cstdint>

#include <QObject>
#include <QString>

#include <obs.hpp>

#include "browser/engine/audio_blocks.hpp"

class QWebEnginePage;

namespace vexra::browser::engine {

// The one way from a page into the plug-in: the page's sound, taken from its media elements through Web
// Audio by a script in a world of its own, which the page's own scripts cannot reach, and handed over as
// blocks of samples that become the source's own audio in OBS. It takes nothing else, and every block is
// checked (audio_blocks) before OBS sees it. Lives on the user-interface thread, with its page.
class audio_bridge : public QObject {
	Q_OBJECT

public:
	// `source` is held weakly: a block that comes after the source went is dropped.
	audio_bridge(obs_weak_source_t *source, QObject *parent);

	// Puts the bridge and its scripts into `page` (before it loads) and mutes the page for the system's
	// output: its sound goes to OBS alone.
	void attach(QWebEnginePage &page);

	// Interleaved 32-bit float samples, little-endian, in base64: what the page's script sends.
	Q_INVOKABLE void push(double channels, double rate, double frames, const QString &samples);

	const audio_blocks &blocks() const { return _blocks; }

private:
	void refuse(uint64_t now_ns);
	void output(int channels, int rate, int frames, const QByteArray &samples, uint64_t now_ns);

	OBSWeakSourceAutoRelease _source;
	audio_blocks _blocks;
	// Where the sound sent so far ends on OBS's clock, so blocks that arrive unevenly play evenly.
	uint64_t _next_timestamp = 0;
};

} // namespace vexra::browser::engine
