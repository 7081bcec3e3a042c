#pragma once

#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QString>

#include "theme/installed_themes.hpp"

class QDialogButtonBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QTreeWidget;

namespace vexra::theme {
class theme_survey;
class theme_workers;
} // namespace vexra::theme

namespace vexra::frontend::dialogs {

// Lists the plug-in's themes with their size, when they were installed and the scene collections that
// use them, and removes one that none uses. It opens at once; its worker fills the list in. A theme that a
// collection uses cannot be removed here: the dialog names the collections, which the user removes in OBS
// first. One worker at a time; what is asked meanwhile waits for it. When the window goes, a look under way
// stops and a removal goes on; either is handed to `workers`, which stops it at OBS's exit.
class installed_themes : public QDialog {
	Q_OBJECT

public:
	explicit installed_themes(theme::theme_workers &workers);
	~installed_themes() override;

	// Looks again (the front-end's collections changed); the list stays as it is until the new one is ready.
	void refresh();

public slots:
	void reject() override;

private slots:
	void handle_listed();
	void handle_surveyed();
	void handle_removed();
	void handle_worker_finished();
	void selection_changed();
	void remove_clicked();

private:
	void start_worker(const std::string &remove);
	void show_themes(const std::vector<theme::installed_theme> &themes);
	void show_status();
	const theme::installed_theme *selected() const;
	void ask_to_remove(const theme::installed_theme &theme);
	void tell(const QString &message);

	QLabel *_intro = nullptr;
	QTreeWidget *_list = nullptr;
	QLabel *_details = nullptr;
	QLabel *_status = nullptr;
	QDialogButtonBox *_buttons = nullptr;
	QPushButton *_remove = nullptr;
	QPointer<QMessageBox> _question;
	QPointer<QMessageBox> _message;

	theme::theme_workers &_workers;
	theme::theme_survey *_worker = nullptr;
	bool _refresh_pending = false;
	std::string _pending_removal;
	// The theme being removed, until the worker says how that ended.
	QString _removing;
	bool _surveyed = false;
	std::vector<theme::installed_theme> _themes;
	std::vector<theme::unfinished_removal> _unfinished;
	QString _failure;
	// What the last removal came to, shown above the summary until the next removal.
	QString _removal_message;
};

} // namespace vexra::frontend::dialogs
