/*
 * Builds the themes window and keeps it in step with a background worker, which looks at the
 * themes folder and can also remove one theme. start_worker is the single way in: the constructor,
 * refresh and a confirmed removal go through it, and a request made while a worker runs is noted
 * until handle_worker_finished picks it up. The worker's signals bring first the names, then sizes
 * and users, and each result replaces _themes before the list, the details and the status are
 * drawn again. The widgets, _themes and _worker are touched on the user-interface thread alone, so
 * none of them needs a lock.
 */
#include "frontend/dialogs/installed_themes.hpp"

#include <exception>
#include <utility>

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <obs-module.h>

#include "frontend/main_window.hpp"
#include "frontend/obs_words.hpp"
#include "log.hpp"
#include "theme/theme_survey.hpp"
#include "theme/theme_workers.hpp"
#include "util/log_escape.hpp"
#include "util/utf8.hpp"

namespace vexra::frontend::dialogs {
namespace {
// The order is that of the header labels set in the constructor; a new column needs a value here,
// a label there and a higher column count.
enum column { name_column, size_column, installed_column, users_column };

QString text(const char *key)
{
	return QString::fromUtf8(obs_module_text(key));
}

QString from_utf8(const std::string &value)
{
	return QString::fromUtf8(value.data(), static_cast<int>(value.size()));
}

// The unit that in_units picks becomes the end of the translation key, so each unit it can return
// needs its own "InstalledThemes.Size." text. The number is written the way the user's locale
// writes it.
QString size_text(uint64_t bytes)
{
	const auto size = theme::in_units(bytes);
	const std::string key = std::string("InstalledThemes.Size.") + size.unit;
	return text(key.c_str()).arg(QLocale().toString(size.value, 'f', size.decimals));
}

QString installed_text(const QDateTime &when)
{
	return when.isValid() ? QLocale().toString(when.toLocalTime(), QLocale::ShortFormat)
			      : text("InstalledThemes.Unknown");
}

// A name inside a sentence, in the quotes the language puts around names.
QString user_text(const theme::collection_user &user)
{
	return text("InstalledThemes.UsedBy.Name").arg(from_utf8(user.name));
}

// No users give an empty string; show_themes puts its own text in the column for that case.
QString users_text(const std::vector<theme::collection_user> &users)
{
	QStringList names;
	for (const auto &user : users)
		names << user_text(user);
	return names.join(text("InstalledThemes.UsedBy.Separator"));
}

// The texts that say how to remove a scene collection name OBS's menu and entry as the user's OBS does; all
// placeholders are filled in one pass, so a name that holds "%3" stays as it is.
QString with_users_and_menu(const char *key, const QString &name, const std::vector<theme::collection_user> &users)
{
	// The texts count on this order: %1 is the theme, %2 the collections that use it, %3 the menu
	// and %4 its entry.
	return text(key).arg(name, users_text(users), obs_words::scene_collection_menu(),
			     obs_words::remove_collection_entry());
}
} // namespace

// The window shows itself and starts its first look from here. Since reject ends in deleteLater,
// it has to be created with new.
installed_themes::installed_themes(theme::theme_workers &workers) : QDialog(main_window()), _workers(workers)
{
	setObjectName("vexra_installed_themes");
	setWindowTitle(text("InstalledThemes.Title"));
	setWindowFlag(Qt::WindowContextHelpButtonHint, false);

	auto *layout = new QVBoxLayout(this);
	_intro = new QLabel(text("InstalledThemes.Intro")
				    .arg(obs_words::scene_collection_menu(), obs_words::remove_collection_entry()),
			    this);
	_intro->setObjectName("intro");
	_intro->setWordWrap(true);
	layout->addWidget(_intro);

	_list = new QTreeWidget(this);
	_list->setObjectName("themeList");
	_list->setColumnCount(4);
	_list->setHeaderLabels({text("InstalledThemes.Column.Theme"), text("InstalledThemes.Column.Size"),
				text("InstalledThemes.Column.Installed"), text("InstalledThemes.Column.UsedBy")});
	_list->setRootIsDecorated(false);
	_list->setSelectionMode(QAbstractItemView::SingleSelection);
	_list->setAllColumnsShowFocus(true);
	_list->setUniformRowHeights(true);
	_list->header()->setStretchLastSection(true);
	layout->addWidget(_list, 1);

	_details = new QLabel(this);
	_details->setObjectName("themeDetails");
	_details->setWordWrap(true);
	// Theme and collection names end up in this label; as plain text, a name such as "<b>x</b>" is
	// shown literally and not read as markup.
	_details->setTextFormat(Qt::PlainText);
	layout->addWidget(_details);

	_status = new QLabel(text("InstalledThemes.Status.Looking"), this);
	_status->setObjectName("status");
	_status->setWordWrap(true);
	_status->setTextFormat(Qt::PlainText);
	layout->addWidget(_status);

	_buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
	_buttons->button(QDialogButtonBox::Close)->setText(text("InstalledThemes.Close"));
	// The action role makes the button box emit neither accepted nor rejected for this button, so
	// a click on Remove leaves the window open.
	_remove = _buttons->addButton(text("InstalledThemes.Remove"), QDialogButtonBox::ActionRole);
	_remove->setObjectName("removeButton");
	_remove->setEnabled(false);
	// A push button in a dialog is otherwise an automatic default, and Enter could press it.
	_remove->setAutoDefault(false);
	layout->addWidget(_buttons);

	connect(_buttons, &QDialogButtonBox::rejected, this, &installed_themes::reject);
	connect(_remove, &QPushButton::clicked, this, &installed_themes::remove_clicked);
	connect(_list, &QTreeWidget::itemSelectionChanged, this, &installed_themes::selection_changed);

	resize(760, 420);
	show();
	start_worker({});
}

// A removal under way goes on; a look is stopped. Either may not outlive the module: the controller's
// workers take it.
installed_themes::~installed_themes()
{
	if (!_worker)
		return;
	if (_worker->removing().empty())
		_worker->requestInterruption();
	// This has to happen in the destructor's body: the base class deletes the dialog's children
	// afterwards, and destroying a QThread that still runs ends the process.
	_workers.adopt(_worker);
	_worker = nullptr;
}

void installed_themes::refresh()
{
	start_worker({});
}

// The Close button, Escape and the window's own close button all end up here. Deletion waits for
// the event loop, because the call may come from one of the dialog's own widgets.
void installed_themes::reject()
{
	QDialog::reject();
	deleteLater();
}

// An empty name asks for a look only, any other name for the removal of that theme. While a worker
// runs the request is just noted: several looks merge into one, and a later removal replaces one
// that still waits.
void installed_themes::start_worker(const std::string &remove)
{
	if (_worker) {
		if (remove.empty())
			_refresh_pending = true;
		else
			_pending_removal = remove;
		return;
	}
	// A look that was waiting is settled by whichever worker starts now, a removal's included.
	_refresh_pending = false;
	try {
		// Here, on the user-interface thread: the front-end's collections and sources belong to it.
		_worker = new theme::theme_survey(theme::module_theme_places(), theme::frontend_collections_now(),
						  remove, false, this);
	} catch (const std::exception &failure) {
		// _worker is still null here, since the exception came before the assignment, so the next
		// request can try again.
		VEXRA_LOG(LOG_ERROR, "Cannot look at the installed themes: %s",
			  util::escape_for_log(failure.what()).c_str());
		_failure = QString::fromUtf8(failure.what());
		show_status();
		return;
	}
	// Connected before the start, so that no signal is missed. What the worker's thread emits is
	// queued to this one, and the handlers may therefore touch the widgets.
	connect(_worker, &theme::theme_survey::listed, this, &installed_themes::handle_listed);
	connect(_worker, &theme::theme_survey::surveyed, this, &installed_themes::handle_surveyed);
	connect(_worker, &theme::theme_survey::removed, this, &installed_themes::handle_removed);
	connect(_worker, &QThread::finished, this, &installed_themes::handle_worker_finished);
	_removing = from_utf8(remove);
	_remove->setEnabled(false);
	_worker->start(QThread::LowPriority);
}

// Names and dates come first; sizes and users follow with the survey. Until then a theme keeps what the
// last survey knew of it, so that a look again does not blank the list; a removed theme goes at once.
void installed_themes::handle_listed()
{
	// A queued signal can arrive after its worker was let go; the results are only read from the
	// worker that is current.
	if (!_worker || sender() != _worker)
		return;
	theme::theme_survey_result themes = _worker->listed_themes();
	// A theme that the last survey did not know finds no match and stays unsurveyed, so its size
	// and users show as pending.
	for (auto &theme : themes.themes) {
		for (const auto &known : _themes) {
			if (known.name == theme.name && known.surveyed) {
				theme.surveyed = true;
				theme.size = known.size;
				theme.users = known.users;
			}
		}
	}
	_themes = std::move(themes.themes);
	_failure = from_utf8(themes.failure);
	show_themes(_themes);
	show_status();
}

void installed_themes::handle_surveyed()
{
	if (!_worker || sender() != _worker)
		return;
	theme::theme_survey_result result = _worker->survey_result();
	// Never set back: later looks keep the summary of the last survey instead of the "looking"
	// line.
	_surveyed = true;
	_themes = std::move(result.themes);
	_unfinished = std::move(result.unfinished);
	// A survey without a failure clears the message of an earlier one.
	_failure = from_utf8(result.failure);
	show_themes(_themes);
	show_status();
}

void installed_themes::handle_removed()
{
	if (!_worker || sender() != _worker)
		return;
	const theme::theme_removal removal = _worker->removal();
	const QString name = from_utf8(removal.theme);
	_removing.clear();
	switch (removal.result) {
	case theme::theme_removal::outcome::removed:
		_removal_message = text("InstalledThemes.Result.Removed").arg(name, size_text(removal.freed));
		break;
	case theme::theme_removal::outcome::in_use:
		// Remove was offered because the last survey found no users, so the names must come from
		// the removal's own result and not from _themes.
		_removal_message.clear();
		tell(with_users_and_menu("InstalledThemes.Result.InUse", name, removal.users));
		break;
	case theme::theme_removal::outcome::missing:
		_removal_message = text("InstalledThemes.Result.Missing").arg(name);
		break;
	case theme::theme_removal::outcome::failed:
		_removal_message.clear();
		// moved_out tells the two failures apart; both texts take the theme, the file and the
		// reason, in this order.
		tell(text(removal.moved_out ? "InstalledThemes.Result.Partly" : "InstalledThemes.Result.NotMoved")
			     .arg(name, from_utf8(util::utf8(removal.file)), from_utf8(removal.reason)));
		break;
	case theme::theme_removal::outcome::stopped:
		_removal_message.clear();
		break;
	}
	show_status();
}

void installed_themes::handle_worker_finished()
{
	if (!_worker || sender() != _worker)
		return;
	_worker->deleteLater();
	// Cleared before anything else is started, or start_worker would take the finished worker for
	// a running one and only note the request again.
	_worker = nullptr;
	// A removal goes before a look. The exchange empties the member first, so the same removal is
	// not started a second time.
	if (!_pending_removal.empty())
		start_worker(std::exchange(_pending_removal, std::string()));
	else if (_refresh_pending)
		start_worker({});
	else
		selection_changed();
	show_status();
}

void installed_themes::show_themes(const std::vector<theme::installed_theme> &themes)
{
	const theme::installed_theme *before = selected();
	const QString selected_name = before ? from_utf8(before->name) : QString();
	_list->clear();
	// One row per theme, in the vector's order: selected() uses the row as an index into _themes,
	// so sorting the widget would make it return another theme.
	for (const auto &theme : themes) {
		auto *item = new QTreeWidgetItem(_list);
		item->setText(name_column, from_utf8(theme.name));
		item->setText(installed_column, installed_text(theme.installed));
		if (theme.surveyed) {
			item->setText(size_column, size_text(theme.size));
			item->setText(users_column, theme.users.empty() ? text("InstalledThemes.UsedByNone")
									: users_text(theme.users));
		} else {
			item->setText(size_column, text("InstalledThemes.Pending"));
			item->setText(users_column, text("InstalledThemes.Pending"));
		}
		item->setTextAlignment(size_column, Qt::AlignRight | Qt::AlignVCenter);
		if (item->text(name_column) == selected_name)
			item->setSelected(true);
	}
	// The users column is left out because the header stretches its last section.
	for (int column : {name_column, size_column, installed_column})
		_list->resizeColumnToContents(column);
	// With single selection, making an item current also selects it, so a list with rows does not
	// come up without a selection.
	if (!_list->selectedItems().isEmpty())
		_list->setCurrentItem(_list->selectedItems().front());
	else if (_list->topLevelItemCount() > 0)
		_list->setCurrentItem(_list->topLevelItem(0));
	// Called directly so that an empty list, too, clears the details and disables Remove.
	selection_changed();
}

// Rebuilds the whole text from the members, so callers change those first. Removal lines come on
// top, followed by exactly one closing line: the failure, else "looking", else "none", else the
// total.
void installed_themes::show_status()
{
	QStringList lines;
	if (!_removal_message.isEmpty())
		lines << _removal_message;
	if (!_removing.isEmpty())
		lines << text("InstalledThemes.Status.Removing").arg(_removing);
	for (const auto &left : _unfinished)
		lines << text("InstalledThemes.Status.Unfinished")
				 .arg(from_utf8(left.theme), from_utf8(util::utf8(left.file)), from_utf8(left.reason),
				      from_utf8(util::utf8(left.left_in)));
	if (!_failure.isEmpty()) {
		lines << text("InstalledThemes.Status.Failed").arg(_failure);
	} else if (!_surveyed) {
		lines << text("InstalledThemes.Status.Looking");
	} else if (_themes.empty()) {
		lines << text("InstalledThemes.Status.None");
	} else {
		uint64_t total = 0;
		for (const auto &theme : _themes)
			total += theme.size;
		lines << text("InstalledThemes.Status.Total").arg(size_text(total));
	}
	_status->setText(lines.join("\n"));
}

// The pointer leads into _themes and is good only until the next result replaces that vector; null
// means no selection or a row outside it.
const theme::installed_theme *installed_themes::selected() const
{
	const auto items = _list->selectedItems();
	if (items.isEmpty())
		return nullptr;
	const int row = _list->indexOfTopLevelItem(items.front());
	return row >= 0 && static_cast<size_t>(row) < _themes.size() ? &_themes[static_cast<size_t>(row)] : nullptr;
}

// Remove only for a theme that the last survey found unused, and never while a worker runs.
void installed_themes::selection_changed()
{
	const theme::installed_theme *theme = selected();
	_remove->setEnabled(theme && theme->unused() && !_worker);
	if (!theme) {
		_details->clear();
		return;
	}
	const QString name = from_utf8(theme->name);
	if (!theme->surveyed)
		_details->setText(text("InstalledThemes.Details.Pending").arg(name));
	else if (!theme->users.empty())
		_details->setText(with_users_and_menu("InstalledThemes.Details.Used", name, theme->users));
	else
		_details->setText(text("InstalledThemes.Details.Unused").arg(name, size_text(theme->size)));
}

void installed_themes::remove_clicked()
{
	const theme::installed_theme *theme = selected();
	if (theme && theme->unused() && !_worker)
		ask_to_remove(*theme);
}

// Names the theme and the space it frees; Cancel is the default, so Enter or Escape removes nothing.
void installed_themes::ask_to_remove(const theme::installed_theme &theme)
{
	// The pointer is null once an earlier question has closed and deleted itself, and deleting
	// null does nothing; at most one question exists.
	delete _question.data();
	const QString name = from_utf8(theme.name);
	_question = new QMessageBox(QMessageBox::Question, text("InstalledThemes.Confirm.Title"),
				    text("InstalledThemes.Confirm.Text").arg(name, size_text(theme.size)),
				    QMessageBox::NoButton, this);
	_question->setObjectName("vexra_remove_question");
	_question->setTextFormat(Qt::PlainText);
	_question->setAttribute(Qt::WA_DeleteOnClose);
	QPushButton *remove =
		_question->addButton(text("InstalledThemes.Confirm.Remove"), QMessageBox::DestructiveRole);
	QPushButton *cancel = _question->addButton(text("InstalledThemes.Confirm.Cancel"), QMessageBox::RejectRole);
	_question->setDefaultButton(cancel);
	_question->setEscapeButton(cancel);
	// A copy, because the answer comes later and _themes, where the argument lives, may have been
	// replaced by then.
	const std::string chosen = theme.name;
	connect(remove, &QPushButton::clicked, this, [this, chosen] {
		VEXRA_LOG(LOG_INFO, "The user asked to remove Theme '%s'.", util::escape_for_log(chosen).c_str());
		_removal_message.clear();
		// A refresh may have started a worker while the question was open; the removal then waits
		// for it to finish.
		start_worker(chosen);
		show_status();
	});
	_question->open();
}

void installed_themes::tell(const QString &message)
{
	delete _message.data();
	_message = new QMessageBox(QMessageBox::Warning, text("InstalledThemes.Title"), message, QMessageBox::Ok, this);
	_message->setObjectName("vexra_remove_outcome");
	obs_words::use_for_buttons(_message);
	_message->setTextFormat(Qt::PlainText);
	_message->setAttribute(Qt::WA_DeleteOnClose);
	// Returns at once, unlike exec, so handle_removed goes on to update the status while the
	// message is still open.
	_message->open();
}

} // namespace vexra::frontend::dialogs
