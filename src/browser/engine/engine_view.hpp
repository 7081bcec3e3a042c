#pragma once

#include <string>

#include <QPointer>

#include "browser/page_view.hpp"

class QWebEngineView;

namespace vexra::browser::engine {

class page_engine;

// A page of the plug-in's engine in a window of OBS (a dock, the theme store). At OBS's exit the page
// stops and goes before Qt does, while its window may stay for OBS a moment longer.
class engine_view : public page_view {
	Q_OBJECT

public:
	engine_view(page_engine &engine, QWidget *parent, const std::string &url);

	void set_url(const std::string &url) override;

private:
	void stop();

	QPointer<QWebEngineView> _view;
};

} // namespace vexra::browser::engine
