#include "frontend/docks/page_dock.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include <QAction>
#include <QCloseEvent>
#include <QMainWindow>

#include <obs-module.h>

#include "browser/obs_browser.hpp"
#include "browser/qcef.hpp"
#include "configuration.hpp"
#include "frontend/docks/frontend_docks.hpp"
#include "frontend/main_window.hpp"
#include "service/endpoints.hpp"
#include "service/machine_token.hpp"

namespace vexra::frontend::docks {
page_dock::page_dock(const page_dock_names &names) : QDockWidget(main_window()), _names(names)
{
	create_page();
	setMaximumSize(32767, 32767);
	setWindowTitle(QString::fromUtf8(obs_module_text(_names.title_key)));
	setObjectName(_names.object_name);
	setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
		    QDockWidget::DockWidgetFloatable);
	setAllowedAreas(Qt::AllDockWidgetAreas);
	apply_stored_floating();
	connect(this, &QDockWidget::topLevelChanged, this, &page_dock::remember_floating);
	hide();
}

// The page keeps the address it was made with for the whole run.
void page_dock::create_page()
{
	std::string url = service::web_url(std::string(_names.path) + std::string(service::get_machine_token()));
	// The dock never asks for another page, so the factory goes once the page exists.
	std::unique_ptr<QCef> cef(vexra::browser::create_qcef());
	if (!cef)
		throw std::runtime_error("VEXRA: Failed to load obs-browser module.");
	_cef_widget = cef->create_widget(this, url);
	if (!_cef_widget)
		throw std::runtime_error("VEXRA: Failed to load obs-browser module.");
	_cef_widget->setMinimumSize(300, 170);
	setWidget(_cef_widget);
}

void page_dock::apply_stored_floating()
{
	auto settings = configuration::settings();
	obs_data_set_default_bool(settings.get(), _names.firstrun_key, true);
	obs_data_set_default_bool(settings.get(), _names.floating_key, true);
	setFloating(obs_data_get_bool(settings.get(), _names.floating_key));
}

QAction *page_dock::attach_to_frontend()
{
	QAction *action = add_to_frontend(this, _names.object_name);
	action->setObjectName(_names.action_name);
	action->setText(windowTitle());
	main_window()->restoreDockWidget(this);

	auto store = configuration::instance();
	auto settings = store->get();
	if (obs_data_get_bool(settings.get(), _names.firstrun_key)) {
		obs_data_set_bool(settings.get(), _names.firstrun_key, false);
		store->save();
	}
	return action;
}

void page_dock::detach_from_frontend()
{
	remove_from_frontend(_names.object_name);
}

void page_dock::remember_floating(bool floating)
{
	auto store = configuration::instance();
	obs_data_set_bool(store->get().get(), _names.floating_key, floating);
	store->save();
}

// The page survives; the toggle action shows it again.
void page_dock::closeEvent(QCloseEvent *event)
{
	event->ignore();
	hide();
}

} // namespace vexra::frontend::docks
