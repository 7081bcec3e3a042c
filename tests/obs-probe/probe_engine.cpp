// What the probe needs of Qt WebEngine, in a library of its own that the probe loads only when it clicks
// in an engine page: a module linked with Qt WebEngine 6 would make an OpenGL context as OBS loads it,
// which aborts Debian 13's OBS 30 (the plug-in's module brings WebEngine in safely first; a start without
// the plug-in must never load WebEngine through the probe).
#include <QString>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

extern "C" __attribute__((visibility("default"))) bool
vexra_probe_run_script(QWidget *widget, const char *script, void (*done)(void *context, const QVariant &result),
		       void *context)
{
	auto *view = qobject_cast<QWebEngineView *>(widget);
	if (!view || !view->page())
		return false;
	view->page()->runJavaScript(QString::fromUtf8(script),
				    [done, context](const QVariant &result) { done(context, result); });
	return true;
}
