#pragma once

#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <obs-frontend-api.h>

class QAction;
class QMenu;
class QMessageBox;

namespace vexra::theme {
class theme_workers;
}

namespace vexra::frontend {

class token_renewal;
class vexra_translator;
namespace dialogs {
class browser;
class gdpr;
class installed_themes;
class installer;
class updater;
} // namespace dialogs
namespace docks {
class chat;
class eventlist;
} // namespace docks

// The plug-in's presence in the OBS main window: menu, docks, dialogs and translator. Built when the
// front-end has finished loading, taken down at its exit event. One per process, from the module's load
// to its unload.
//
// Every widget it makes belongs to its Qt parent, the OBS main window; the controller only reaches them
// through QPointer, which turns null when Qt deletes a widget first. The translator has no parent and is
// the controller's own.
class controller : public QObject {
	Q_OBJECT

public:
	controller();
	~controller() override;

	controller(const controller &) = delete;
	controller &operator=(const controller &) = delete;

	static void initialize();
	// Takes down what the controller still shows and releases it, while Qt and OBS's front-end still run.
	static void finalize();
	static void handle_frontend_event(obs_frontend_event event, void *private_data);

	void on_frontend_loaded();
	// Takes the menu, docks and dialogs down: at OBS's exit, or before they are built again, or when the
	// module goes without an exit.
	void on_frontend_exit(bool obs_exits);

private slots:
	void gdpr_accepted();
	void gdpr_declined();
	void menu_theme_triggered(bool checked);
	void menu_installed_themes_triggered(bool checked);
	void menu_update_triggered(bool checked);
	void menu_about_triggered(bool checked);
	void theme_browser_closed();
	void vexra_theme_selected(QUrl download_url, QString name, QString hash);

private:
	void create_gdpr();
	void create_menu();
	void place_menu();
	void create_docks();
	void open_theme_browser();
	void explain_missing_pages();
	void open_installer(const QUrl &download_url, const QString &name, const QString &hash);
	void record_privacy_answer(bool accepted);
	void survey_themes_at_start();
	void stop_theme_workers();

	std::unique_ptr<vexra_translator> _translator;
	QPointer<dialogs::gdpr> _gdpr;
	bool _privacy_accepted = false;
	QPointer<QMenu> _menu;
	QPointer<QAction> _menu_action;
	QPointer<QAction> _theme_action;
	QPointer<QAction> _installed_themes_action;
	QPointer<QAction> _update_action;
	QPointer<QAction> _about_action;
	QPointer<dialogs::updater> _updater;
	QPointer<dialogs::browser> _theme_browser;
	// The most recent installer dialog, until it is closed after its installation; while its installation
	// runs, no other starts.
	QPointer<dialogs::installer> _installer;
	QPointer<docks::eventlist> _eventlist;
	QPointer<QAction> _eventlist_action;
	QPointer<docks::chat> _chat;
	QPointer<QAction> _chat_action;
	// False where neither obs-browser nor the plug-in's own engine shows pages: no docks, no theme browser.
	bool _pages_available = true;
	QPointer<dialogs::installed_themes> _installed_themes;
	// Every look at the installed themes and every removal that its starter let go (the look after OBS has
	// loaded, a dialog's after its window closed, a failed installation's folder): stopped at OBS's exit.
	std::unique_ptr<theme::theme_workers> _theme_workers;
	// Tells why the theme browser does not open there.
	QPointer<QMessageBox> _no_pages_notice;
	// The store's token renewal: it outlives the store's window, which may close while the service is slow.
	std::unique_ptr<token_renewal> _token_renewal;
};

} // namespace vexra::frontend
