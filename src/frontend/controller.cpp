#include "frontend/controller.hpp"

#include <exception>
#include <string_view>

#include <QAction>
#include <QCoreApplication>
#include <QDockWidget>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include <obs-module.h>

#include "browser/pages.hpp"
#ifdef VEXRA_PAGE_ENGINE
#include "browser/engine/page_engine.hpp"
#endif
#include "build_settings.hpp"
#include "configuration.hpp"
#include "frontend/dialogs/browser.hpp"
#include "frontend/dialogs/gdpr.hpp"
#include "frontend/dialogs/installed_themes.hpp"
#include "frontend/dialogs/installer.hpp"
#include "frontend/dialogs/updater.hpp"
#include "frontend/docks/chat.hpp"
#include "frontend/docks/eventlist.hpp"
#include "frontend/main_window.hpp"
#include "frontend/obs_words.hpp"
#include "frontend/token_renewal.hpp"
#include "frontend/vexra_translator.hpp"
#include "log.hpp"
#include "theme/theme_survey.hpp"
#include "theme/theme_workers.hpp"
#include "util/log_escape.hpp"

// Qt's resource registration functions live in the global namespace.
static void register_resources()
{
	Q_INIT_RESOURCE(vexra);
}

static void unregister_resources()
{
	Q_CLEANUP_RESOURCE(vexra);
}

namespace vexra::frontend {
namespace {
constexpr char privacy_key[] = "privacypolicy";

std::shared_ptr<controller> instance;

QString from_utf8(std::string_view text)
{
	return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QString text(const char *key)
{
	return QString::fromUtf8(obs_module_text(key));
}

// Front-end callbacks and slots run inside OBS's and Qt's loops: nothing may escape into them.
// Returns whether `work` finished.
template<typename Work> bool contain(const char *what, Work &&work)
{
	try {
		work();
		return true;
	} catch (const std::exception &error) {
		// The text may carry names from outside (a theme's, a path made from it).
		VEXRA_LOG(LOG_ERROR, "%s: %s", what, util::escape_for_log(error.what()).c_str());
	} catch (...) {
		VEXRA_LOG(LOG_ERROR, "%s.", what);
	}
	return false;
}

// For an object that may still be on the call stack (it emitted the signal being handled).
template<typename Object> void schedule_deletion(QPointer<Object> &object)
{
	if (object)
		object->deleteLater();
	object.clear();
}

// For an object that must be gone when the call returns (a dock leaves the main window, the update
// check's thread has ended).
template<typename Object> void destroy(QPointer<Object> &object)
{
	delete object.data();
	object.clear();
}
// A dock goes with its toggle action, which it may own. OBS 30 and later save the places of the docks they
// made when they close, after their exit event, and then take them down themselves: at that exit only the
// plug-in's own part goes. Otherwise the dock is given back to OBS first, which may delete it (and the page
// dock with it) itself; what is left goes at once.
template<typename Page> void take_down(QPointer<Page> &page, QPointer<QAction> &action, bool obs_exits)
{
	if (page && obs_exits)
		page->remember_visibility();
	if (page && obs_exits && page->frontend_owns_dock()) {
		delete page.data();
	} else {
		schedule_deletion(action);
		if (page) {
			QPointer<QDockWidget> dock = page->dock();
			page->detach_from_frontend();
			delete dock.data();
		}
	}
	action.clear();
	page.clear();
}
} // namespace

void controller::initialize()
{
	if (!instance)
		instance = std::make_shared<controller>();
}

void controller::finalize()
{
	auto released = std::move(instance);
	instance.reset();
}

controller::controller() : QObject(nullptr), _theme_workers(std::make_unique<theme::theme_workers>())
{
	// Settings first: if they are missing the constructor throws before OBS holds a callback to this object.
	auto settings = configuration::settings();
	obs_data_set_default_bool(settings.get(), privacy_key, false);
	_privacy_accepted = obs_data_get_bool(settings.get(), privacy_key);
	register_resources();
	obs_frontend_add_event_callback(&controller::handle_frontend_event, this);
}

// Without an exit event (a host that unloads the module first) the front-end is taken down here.
controller::~controller()
{
	obs_frontend_remove_event_callback(&controller::handle_frontend_event, this);
	contain("Failed to take down the front-end", [this] { on_frontend_exit(false); });
	unregister_resources();
}

void controller::handle_frontend_event(obs_frontend_event event, void *private_data)
{
	auto *self = static_cast<controller *>(private_data);
	// A load that failed after the controller was made leaves it without a store: it then shows nothing.
	if (event == OBS_FRONTEND_EVENT_FINISHED_LOADING && configuration::instance())
		contain("Failed to set up the front-end", [self] { self->on_frontend_loaded(); });
	else if (event == OBS_FRONTEND_EVENT_EXIT)
		contain("Failed to take down the front-end", [self] { self->on_frontend_exit(true); });
	else if ((event == OBS_FRONTEND_EVENT_SCENE_COLLECTION_LIST_CHANGED ||
		  event == OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED) &&
		 self->_installed_themes)
		contain("Cannot look at the installed themes", [self] { self->_installed_themes->refresh(); });
}

void controller::on_frontend_loaded()
{
	// Built once; a repeated announcement rebuilds instead of doubling the menu and docks.
	if (_translator)
		on_frontend_exit(false);
	_translator = std::make_unique<vexra_translator>();
	QCoreApplication::installTranslator(_translator.get());
	create_gdpr();
	_updater = new dialogs::updater(main_window());
	create_menu();
	place_menu();
	_pages_available = browser::widget_pages() != browser::page_maker::none;
	if (_pages_available)
		create_docks();
	else
		VEXRA_LOG(LOG_INFO, "The chat and event list docks and the theme browser are not available: %s.",
			  browser::missing_pages_reason().c_str());
	if (_privacy_accepted)
		_updater->check();
	else
		_gdpr->show();
	contain("Cannot look at the installed themes", [this] { survey_themes_at_start(); });
}

// On a worker: OBS's start does not wait for it, and it only tells; nothing is removed without the user.
void controller::survey_themes_at_start()
{
	auto *survey = new theme::theme_survey(theme::module_theme_places(), theme::frontend_collections_now(),
					       std::string(), true);
	_theme_workers->adopt(survey);
	survey->start(QThread::LowPriority);
}

// No worker on the themes may run on once the module is gone; each stops within a moment of being asked. The
// dialog hands its own over as it goes.
void controller::stop_theme_workers()
{
	destroy(_installed_themes);
	_theme_workers->stop(theme::theme_workers::exit_wait);
}

void controller::create_gdpr()
{
	_gdpr = new dialogs::gdpr(main_window());
	connect(_gdpr, &dialogs::gdpr::accepted, this, &controller::gdpr_accepted);
	connect(_gdpr, &dialogs::gdpr::declined, this, &controller::gdpr_declined);
}

void controller::create_menu()
{
	_menu = new QMenu(main_window());
	_theme_action = _menu->addAction(text("Menu.ThemeBrowser"));
	connect(_theme_action, &QAction::triggered, this, &controller::menu_theme_triggered);
	_installed_themes_action = _menu->addAction(text("Menu.InstalledThemes"));
	connect(_installed_themes_action, &QAction::triggered, this, &controller::menu_installed_themes_triggered);
	_menu->addSeparator();
	_update_action = _menu->addAction(text("Menu.CheckForUpdates"));
	connect(_update_action, &QAction::triggered, this, &controller::menu_update_triggered);
	_about_action = _menu->addAction(text("Menu.About"));
	_about_action->setMenuRole(QAction::NoRole);
	connect(_about_action, &QAction::triggered, this, &controller::menu_about_triggered);

	_menu_action = new QAction(main_window());
	_menu_action->setMenuRole(QAction::NoRole);
	_menu_action->setMenu(_menu);
	_menu_action->setText(text("Menu"));
}

// Before the second of the bar's own menus in child order (not necessarily the second one shown),
// else at the end.
void controller::place_menu()
{
	QMenuBar *bar = main_window()->menuBar();
	auto menus = bar->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly);
	if (menus.size() > 1)
		bar->insertAction(menus.at(1)->menuAction(), _menu_action);
	else
		bar->addAction(_menu_action);
}

// Each dock stands alone: without obs-browser or a token the rest of the front-end still works.
void controller::create_docks()
{
	// A dock that fails half-way is deleted at once; one that is attached belongs to the main window.
	contain("Cannot create the event list dock", [this] {
		auto dock = std::make_unique<docks::eventlist>();
		_eventlist_action = dock->attach_to_frontend();
		_eventlist = dock.release();
	});
	contain("Cannot create the chat dock", [this] {
		auto dock = std::make_unique<docks::chat>();
		_chat_action = dock->attach_to_frontend();
		_chat = dock.release();
	});
}

void controller::on_frontend_exit(bool obs_exits)
{
#ifdef VEXRA_PAGE_ENGINE
	// Every page of the engine stops before its window goes, and each goes once control is back in Qt's
	// loop: OBS may be closing from inside a signal handler.
	if (obs_exits && browser::engine::page_engine::instance())
		browser::engine::page_engine::instance()->shut_down();
#endif
	if (_installer)
		_installer->stop_for_exit();
	// Its code goes with the module, before OBS deletes the main window's children.
	destroy(_installer);
	stop_theme_workers();
	// Ends within about a second: its request is told to stop.
	if (_token_renewal)
		_token_renewal->stop();
	take_down(_chat, _chat_action, obs_exits);
	take_down(_eventlist, _eventlist_action, obs_exits);
	if (_theme_browser)
		disconnect(_theme_browser, &dialogs::browser::selected, this, &controller::vexra_theme_selected);
	schedule_deletion(_theme_browser);
	schedule_deletion(_update_action);
	schedule_deletion(_theme_action);
	schedule_deletion(_installed_themes_action);
	schedule_deletion(_menu_action);
	schedule_deletion(_menu);
	_about_action.clear();
	destroy(_no_pages_notice);
	destroy(_updater);
	// Released inside its own button's signal, so it goes once control is back in the event loop.
	schedule_deletion(_gdpr);
	if (_translator) {
		QCoreApplication::removeTranslator(_translator.get());
		_translator.reset();
	}
}

void controller::gdpr_accepted()
{
	contain("Cannot record the privacy policy acceptance", [this] {
		record_privacy_answer(true);
		if (_updater)
			_updater->check();
	});
}

// Declining ends OBS; the question comes back at the next start.
void controller::gdpr_declined()
{
	contain("Cannot record the privacy policy refusal", [this] {
		record_privacy_answer(false);
		main_window()->close();
	});
}

void controller::record_privacy_answer(bool accepted)
{
	if (_gdpr) {
		_gdpr->close();
		schedule_deletion(_gdpr);
	}
	_privacy_accepted = accepted;
	auto store = configuration::instance();
	obs_data_set_bool(store->get().get(), privacy_key, accepted);
	store->save();
}

void controller::menu_theme_triggered(bool)
{
	if (_installer && _installer->running()) {
		_installer->bring_to_front();
		return;
	}
	if (_theme_browser)
		return;
	// The local theme needs no page.
	if (!_pages_available && !local_theme_enabled()) {
		explain_missing_pages();
		return;
	}
	// A browser that failed half-way is taken down again, so the next trigger starts afresh.
	if (!contain("Cannot open the theme browser", [this] { open_theme_browser(); }))
		theme_browser_closed();
}

void controller::open_theme_browser()
{
	// The local theme needs no store page, and so no embedded browser.
	if (local_theme_enabled()) {
		vexra_theme_selected(QUrl(from_utf8(local_theme_path()), QUrl::TolerantMode),
				     from_utf8(local_theme_name()), QString());
		return;
	}
	if (!_token_renewal)
		_token_renewal = std::make_unique<token_renewal>();
	_theme_browser = new dialogs::browser(*_token_renewal);
	connect(_theme_browser, &dialogs::browser::selected, this, &controller::vexra_theme_selected);
	connect(_theme_browser, &dialogs::browser::cancelled, this, &controller::theme_browser_closed);
	_theme_browser->load_page();
}

// Shown without waiting for it to close; asked again, the same message comes to the front.
void controller::explain_missing_pages()
{
	if (!_no_pages_notice) {
		_no_pages_notice = new QMessageBox(QMessageBox::Information, text("ThemeBrowser.Title"),
						   text(browser::missing_pages_text_key()), QMessageBox::Ok,
						   main_window());
		_no_pages_notice->setObjectName("vexra_no_pages_notice");
		obs_words::use_for_buttons(_no_pages_notice);
		_no_pages_notice->setAttribute(Qt::WA_DeleteOnClose);
	}
	_no_pages_notice->open();
	_no_pages_notice->raise();
}

// One dialog at a time; asked again, it comes to the front. Not while a theme installs: its collection is
// not written yet, so its folder would look unused.
void controller::menu_installed_themes_triggered(bool)
{
	if (_installer && _installer->running()) {
		_installer->bring_to_front();
		return;
	}
	if (!_installed_themes && !contain("Cannot show the installed themes", [this] {
		    _installed_themes = new dialogs::installed_themes(*_theme_workers);
	    }))
		return;
	_installed_themes->show();
	_installed_themes->raise();
	_installed_themes->activateWindow();
}

void controller::menu_update_triggered(bool)
{
	contain("Cannot start the update check", [this] {
		if (_updater)
			_updater->check_and_report();
	});
}

void controller::menu_about_triggered(bool)
{
	QDesktopServices::openUrl(QUrl(QString::fromUtf8(build::web_root), QUrl::TolerantMode));
}

// The browser emitted the signal that got us here, so its deletion waits for the event loop.
void controller::theme_browser_closed()
{
	if (!_theme_browser)
		return;
	_theme_browser->hide();
	disconnect(_theme_browser, &dialogs::browser::selected, this, &controller::vexra_theme_selected);
	disconnect(_theme_browser, &dialogs::browser::cancelled, this, &controller::theme_browser_closed);
	schedule_deletion(_theme_browser);
}

void controller::vexra_theme_selected(QUrl download_url, QString name, QString hash)
{
	theme_browser_closed();
	contain("Cannot open the theme installer", [&] { open_installer(download_url, name, hash); });
}

// The one place where a chosen theme is handed to the installer. One installation at a time: while one
// runs, another choice brings its dialog to the front; a dialog that shows how its installation ended
// makes way for the new one.
void controller::open_installer(const QUrl &download_url, const QString &name, const QString &hash)
{
	if (_installer && _installer->running()) {
		VEXRA_LOG(LOG_INFO,
			  "Theme '%s' chosen while another theme is being installed; showing that installation.",
			  util::escape_for_log(name.toStdString()).c_str());
		_installer->bring_to_front();
		return;
	}
	destroy(_installer);
	// Both come from the store page: the address is logged without the parts that may carry credentials
	// (user, query, fragment), and neither can break the log line.
	const QString address = download_url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
	VEXRA_LOG(LOG_INFO, "Theme '%s' selected from %s.", util::escape_for_log(name.toStdString()).c_str(),
		  util::escape_for_log(address.toStdString()).c_str());
	_installer = new dialogs::installer(download_url, name, hash, *_theme_workers);
}

} // namespace vexra::frontend
