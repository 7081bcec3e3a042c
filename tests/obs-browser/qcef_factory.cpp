#include "qcef_factory.hpp"

#include <cstdlib>
#include <cstring>

#include <obs-module.h>

#include "qcef_widget.hpp"

namespace vexra::test {

QCefWidget *qcef_factory::create_widget(QWidget *parent, const std::string &url, QCefCookieManager *)
{
	return new qcef_widget(parent, url);
}

} // namespace vexra::test

// VEXRA_STANDIN_QCEF=null makes the factory function answer null, as a broken obs-browser would.
MODULE_EXPORT QCef *obs_browser_create_qcef(void)
{
	const char *mode = std::getenv("VEXRA_STANDIN_QCEF");
	if (mode && std::strcmp(mode, "null") == 0)
		return nullptr;
	return new vexra::test::qcef_factory;
}
