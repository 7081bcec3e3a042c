#pragma once

#include <memory>

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QUrl>

#include <obs-frontend-api.h>

class QAction;
class QMenu;

namespace vexra::frontend {

class vexra_translator;
namespace dialogs {
class browser;
class gdpr;
class installer;
class updater;
} // namespace dialogs
namespace docks {
class chat;
class eventlist;
} // namespace docks

// The plug-in's presence in the OBS main window: menu, docks, dialogs and translator. Built when the
// front-end has finished loading, taken down at its exit event. One per process.
class controller : public QObject {
	Q_OBJECT

public:
	controller();
	~controller() override;

	controller(const controller &) = delete;
	controller &operator=(const controller &) = delete;

	static void initialize();
	static void handle_frontend_event(obs_frontend_event event, void *private_data);

	void on_frontend_loaded();
	void on_frontend_exit();

private slots:
	void on_gdpr_accept();
	void on_gdpr_decline();
	void menu_theme_triggered(bool checked);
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
	void open_installer(const QUrl &download_url, const QString &name, const QString &hash);
	void record_privacy_answer(bool accepted);

	std::unique_ptr<vexra_translator> _translator;
	QSharedPointer<dialogs::gdpr> _gdpr;
	bool _privacy_accepted = false;
	QMenu *_menu = nullptr;
	QAction *_menu_action = nullptr;
	QAction *_theme_action = nullptr;
	QAction *_update_action = nullptr;
	QAction *_about_action = nullptr;
	QSharedPointer<dialogs::updater> _updater;
	dialogs::browser *_theme_browser = nullptr;
	dialogs::installer *_installer = nullptr;
	QSharedPointer<docks::eventlist> _eventlist;
	QAction *_eventlist_action = nullptr;
	QSharedPointer<docks::chat> _chat;
	QAction *_chat_action = nullptr;
};

} // namespace vexra::frontend
