#pragma once

#include <memory>
#include <string>

#include "browser/page_view.hpp"

class QCef;
class QCefWidget;

namespace vexra::browser {

// A page of obs-browser's embedded browser, made by the factory obs-browser hands out.
class cef_page : public page_view {
	Q_OBJECT

public:
	// Throws when obs-browser gives no factory or no page.
	cef_page(QWidget *parent, const std::string &url);
	~cef_page() override;

	void set_url(const std::string &url) override;

private:
	std::unique_ptr<QCef> _cef;
	QCefWidget *_widget = nullptr;
};

} // namespace vexra::browser
