#pragma once

#include "browser/qcef.hpp"

namespace vexra::test {

// The stand-in obs-browser's page factory; its browser needs no start-up.
class qcef_factory : public QCef {
public:
	bool init_browser() override { return true; }
	bool initialized() override { return true; }
	bool wait_for_browser_init() override { return true; }
	QCefWidget *create_widget(QWidget *parent, const std::string &url, QCefCookieManager *cookie_manager) override;
};

} // namespace vexra::test
