#include "frontend/docks/page_dock.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include <QAction>
#include <QDockWidget>
#include <QMainWindow>

#include <obs-module.h>

#include "browser/page_view.hpp"
#include "browser/pages.hpp"
#include "configuration.hpp"
#include "frontend/docks/frontend_docks.hpp"
#include "frontend/docks/own_dock.hpp"
#include "frontend/main_window.hpp"
#include "service/endpoints.hpp"
#include "service/machine_token.hpp"

namespace vexra::frontend::docks {
namespace {
QDockWidget *dock_around(QWidget *widget)
{
	for (QWidget *parent = widget ? widget->parentWidget() : nullptr; parent; parent = parent->parentWidget())
		if (auto *dock = qobject_cast<QDockWidget *>(parent))
			return dock;
	return nullptr;
}
} // namespace

page_dock::page_dock(const page_dock_names &names)
	: QObject(nullptr),
	  _names(names),
	  _frontend_makes_dock(frontend_makes_docks())
{
	{
		auto settings = configuration::settings();
		obs_data_set_default_bool(settings.get(), _names.firstrun_key, true);
		obs_data_set_default_bool(settings.get(), _names.floating_key, true);
		obs_data_set_default_bool(settings.get(), _names.visible_key, false);
	}
	if (_frontend_makes_dock) {
		// Shown only once OBS has put it into its dock.
		create_page(main_window());
		_cef_widget->hide();
	} else {
		make_own_dock();
	}
}

// Until it is attached, the page and the dock are this object's.
page_dock::~page_dock()
{
	if (_attached)
		return;
	delete _dock.data();
	delete _cef_widget.data();
}

// The page keeps the address it was made with for the whole run. The token is the stored one: the module
// has one from its load, and OBS's window never waits for the service.
void page_dock::create_page(QWidget *parent)
{
	const std::string token = service::stored_machine_token();
	if (token.empty())
		throw std::runtime_error("No machine token is stored.");
	std::string url = service::web_url(std::string(_names.path) + token);
	_cef_widget = browser::create_page(parent, url);
	_cef_widget->setMinimumSize(300, 170);
	connect(_cef_widget, &browser::page_view::window_requested, this, &browser::open_requested_window);
}

void page_dock::make_own_dock()
{
	_dock = new own_dock(main_window());
	create_page(_dock);
	_dock->setWidget(_cef_widget);
	_dock->setMaximumSize(32767, 32767);
	_dock->setWindowTitle(QString::fromUtf8(obs_module_text(_names.title_key)));
	_dock->setObjectName(_names.object_name);
	_dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
			   QDockWidget::DockWidgetFloatable);
	_dock->setAllowedAreas(Qt::AllDockWidgetAreas);
	apply_stored_floating();
}

// Created floating unless the user docked it before, and hidden.
void page_dock::apply_stored_floating()
{
	_dock->setFloating(obs_data_get_bool(configuration::settings().get(), _names.floating_key));
	connect(_dock, &QDockWidget::topLevelChanged, this, &page_dock::remember_floating);
	_dock->hide();
}

QAction *page_dock::attach_to_frontend()
{
	const QString title = QString::fromUtf8(obs_module_text(_names.title_key));
	QAction *action = nullptr;
	if (_frontend_makes_dock) {
		add_dock_around(_cef_widget, _names.object_name, title.toUtf8().constData());
		_attached = true; // OBS holds the page now, whatever follows
		_dock = dock_around(_cef_widget);
		if (!_dock)
			throw std::runtime_error("VEXRA: OBS made no dock around the page.");
		setParent(_dock);
		_dock->setMaximumSize(32767, 32767);
		apply_stored_floating();
		action = _dock->toggleViewAction();
	} else {
		action = add_own_dock(_dock);
		_attached = true;
		setParent(_dock);
	}
	action->setObjectName(_names.action_name);
	action->setText(title);
	main_window()->restoreDockWidget(_dock);

	auto store = configuration::instance();
	bool shown = false;
	bool first_run = false;
	{
		auto settings = store->get();
		shown = obs_data_get_bool(settings.get(), _names.visible_key);
		first_run = obs_data_get_bool(settings.get(), _names.firstrun_key);
		if (first_run)
			obs_data_set_bool(settings.get(), _names.firstrun_key, false);
	}
	// OBS 30 and later delete the docks they made before they store their window layout for the last time,
	// which then records them as hidden: the plug-in's own record shows the dock again.
	if (shown)
		_dock->show();
	if (first_run)
		store->save();
	return action;
}

void page_dock::detach_from_frontend()
{
	if (_frontend_makes_dock && _attached)
		remove_dock(_names.object_name); // the last use of this object: OBS may delete it here
}

void page_dock::remember_visibility()
{
	auto store = configuration::instance();
	if (!store || !_dock)
		return;
	obs_data_set_bool(store->get().get(), _names.visible_key, !_dock->isHidden());
	store->save();
}

void page_dock::remember_floating(bool floating)
{
	auto store = configuration::instance();
	if (!store)
		return;
	obs_data_set_bool(store->get().get(), _names.floating_key, floating);
	store->save();
}

} // namespace vexra::frontend::docks
