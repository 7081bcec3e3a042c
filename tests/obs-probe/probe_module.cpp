// A module for end-to-end runs in real OBS Studio. It writes what a user would see of the plug-in into
// OBS's log (lines starting "[vexra-probe] "): the menu bar and the plug-in's menu, the Docks menu and the
// plug-in's docks, the plug-in's sources with the sources they draw, the size of text and image sources, the
// scene collection. It then does what VEXRA_PROBE_STEPS asks, steps separated by ';', one after the other,
// as a user would:
//   privacy-accept   waits for the privacy dialog, reports it, ticks its box and presses Accept
//   update-dialog    waits for the update dialog, reports the versions it offers and closes it
//   docks            reports the Docks menu and the plug-in's docks
//   show-dock NAME   shows the dock NAME through its entry in the Docks menu
//   dock-right NAME  docks NAME into the main window's right area
//   click MENU > ENTRY  clicks an entry of a menu of the menu bar (OBS's own too)
//   open-menu MENU   opens a menu of the menu bar as a click on its title does, and leaves it open
//   theme NAME       clicks the plug-in's theme entry; in the store it opens, clicks the theme NAME (a local
//                    theme installs at once); activates the question the store asks before it installs, as a
//                    window manager may, types into it what a page may have asked for (letters, Tab, and Enter
//                    once Install is enabled) and reports what those keys pressed; then clicks the theme
//                    again, reports the question and answers Install with its mnemonic (Alt and its letter);
//                    reports the scene collection OBS switches to
//   theme-via URL NAME  the same, but instead of clicking a link it sends the store's page to URL, a page
//                    elsewhere that leads on to the theme NAME, and it answers Install with a click
//   plugins          reports what OBS knows of the plug-in's module (name, author, description, and from OBS
//                    32 on its id and version) and Qt's default locale; where OBS has a plug-in manager, opens
//                    it, reports its list and closes it
//   remove-collection NAME  switches to the scene collection NAME and removes it as a user does: OBS's own
//                    Scene Collection > Remove, answering Yes to its question
//   installed-themes-remove NAME  opens the plug-in's Installed Themes, reports its rows once they are
//                    filled in, removes the theme NAME (reporting the question and answering Remove) and
//                    reports what the dialog says then
//   install-cancel ENTRY > NAME  clicks the plug-in's entry ENTRY (as the user's language shows it), the
//                    theme NAME in the store, and the store question's accepting button; once the installer
//                    shows, presses its Cancel, reports the question it asks with its buttons, answers Yes
//                    and reports how the installer ended
//   installed-themes-intro ENTRY  clicks the plug-in's entry ENTRY, reports the Installed Themes window's
//                    introduction and closes the window
//   pixel X Y R,G,B,A NAME  reads the pixel (X, Y) of what the source NAME draws, as the preview gets it,
//                    until it is R,G,B,A (each within 3) or a minute went by, and reports it
//   pixel-over RRGGBB X Y R,G,B,A NAME  the same for a scene of the probe's own: the source NAME over a
//                    colour source of OBS in the colour RRGGBB, as large as the canvas
//   dock-page NAME TITLE  waits (a minute at most) for the page of the plug-in's engine in the dock NAME to
//                    have the title TITLE, and reports its title and address
// In the store, `theme` finds the theme's link on a page of the plug-in's engine by a script in the page
// and clicks it with the mouse, as a user does.
// A step that does not come about in time is reported, and the rest are left. It ends with
// "[vexra-probe] done." and changes nothing else.
#include <cstdlib>
#include <dlfcn.h>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLocale>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <obs-frontend-api.h>
#include <obs-module.h>

#ifdef VEXRA_PROBE_ENGINE
#include <QJsonArray>
#include <QJsonDocument>
#include <QMouseEvent>
#endif

#include "obs-probe/pixel_reader.hpp"
#include "support/page_links.hpp"

#define PROBE_LOG(format, ...) blog(LOG_INFO, "[vexra-probe] " format, ##__VA_ARGS__)

// QtGui's own, which QtTest's key clicks use too: offers a key to the shortcuts (mnemonics among them) of the
// active window, as a key from the window system is, before any widget sees it.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject *o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
					       const QString &text = QString(), bool autorep = false, ushort count = 1);

OBS_DECLARE_MODULE()

namespace {
constexpr char plugin_menu[] = "VEXRA";
constexpr char theme_entry[] = "Theme Browser...";
constexpr int poll_ms = 200;
constexpr qint64 step_wait_ms = 90000;
// What a step that waits for a page gives it before it reports what it has.
constexpr qint64 page_wait_ms = 60000;

QMainWindow *main_window()
{
	return static_cast<QMainWindow *>(obs_frontend_get_main_window());
}

QByteArray utf8(const QString &text)
{
	return text.toUtf8();
}

QString plain(QString text)
{
	return text.remove('&');
}

QMenu *menu_named(const char *title)
{
	for (QAction *action : main_window()->menuBar()->actions())
		if (action->menu() && plain(action->text()) == title)
			return action->menu();
	return nullptr;
}

QAction *entry_named(QMenu *menu, const QString &text)
{
	for (QAction *action : menu ? menu->actions() : QList<QAction *>())
		if (plain(action->text()) == text)
			return action;
	return nullptr;
}

// The plug-in's classes come from its own module, so they are recognised by class name.
QDialog *visible_dialog(const char *class_name)
{
	for (QDialog *dialog : main_window()->findChildren<QDialog *>())
		if (dialog->isVisible() && QString(dialog->metaObject()->className()) == class_name)
			return dialog;
	return nullptr;
}

void log_menus()
{
	QStringList titles;
	for (QAction *action : main_window()->menuBar()->actions())
		titles << plain(action->text());
	PROBE_LOG("menu bar: %s", utf8(titles.join(" | ")).constData());
	QMenu *menu = menu_named(plugin_menu);
	if (!menu) {
		PROBE_LOG("no menu named %s", plugin_menu);
		return;
	}
	QStringList entries;
	for (QAction *action : menu->actions())
		if (!action->isSeparator())
			entries << plain(action->text());
	PROBE_LOG("menu %s: %s", plugin_menu, utf8(entries.join(" | ")).constData());
}

const char *area_name(Qt::DockWidgetArea area)
{
	switch (area) {
	case Qt::LeftDockWidgetArea:
		return "left";
	case Qt::RightDockWidgetArea:
		return "right";
	case Qt::TopDockWidgetArea:
		return "top";
	case Qt::BottomDockWidgetArea:
		return "bottom";
	default:
		return "none";
	}
}

QDockWidget *dock_named(const QString &name)
{
	return main_window()->findChild<QDockWidget *>(name);
}

// The Docks menu as a user sees it when opening it: OBS 30 and later fill in the plug-ins' docks then.
QMenu *opened_docks_menu()
{
	QMenu *docks = menu_named("Docks");
	if (docks)
		emit docks->aboutToShow();
	return docks;
}

// The entry of the Docks menu that shows and hides `dock`.
QAction *docks_menu_entry(QDockWidget *dock)
{
	QMenu *docks = opened_docks_menu();
	for (QAction *action : docks ? docks->actions() : QList<QAction *>())
		if (action == dock->toggleViewAction() || action->objectName() == dock->objectName() + "::action")
			return action;
	return nullptr;
}

#ifdef VEXRA_PROBE_ENGINE
// An engine page's view under `parent`, known by its class name: the probe links no Qt WebEngine.
QWidget *engine_view_in(QObject *parent)
{
	for (QWidget *widget : parent->findChildren<QWidget *>())
		if (widget->inherits("QWebEngineView"))
			return widget;
	return nullptr;
}

QString engine_title(QWidget *view)
{
	return view->property("title").toString();
}

QUrl engine_url(QWidget *view)
{
	return view->property("url").toUrl();
}

using run_script_function = bool (*)(QWidget *, const char *, void (*)(void *, const QVariant &), void *);

// The library beside the probe that runs a script in an engine page, loaded at the first click: by then
// the plug-in has brought Qt WebEngine in.
run_script_function engine_script_runner()
{
	static run_script_function runner = [] () -> run_script_function {
		Dl_info self{};
		if (!dladdr(reinterpret_cast<const void *>(&engine_title), &self) || !self.dli_fname)
			return nullptr;
		char *resolved = realpath(self.dli_fname, nullptr);
		std::string path = resolved ? resolved : self.dli_fname;
		free(resolved);
		path = path.substr(0, path.rfind('/') + 1) + "vexra-probe-engine.so";
		void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
		if (!library) {
			PROBE_LOG("cannot load %s: %s", path.c_str(), dlerror());
			return nullptr;
		}
		return reinterpret_cast<run_script_function>(dlsym(library, "vexra_probe_run_script"));
	}();
	return runner;
}
#endif

void log_docks()
{
	QStringList entries;
	if (QMenu *docks = opened_docks_menu())
		for (QAction *action : docks->actions())
			if (!action->isSeparator() && !action->menu())
				entries << plain(action->text());
	PROBE_LOG("Docks menu: %s", utf8(entries.join(" | ")).constData());
	for (QDockWidget *dock : main_window()->findChildren<QDockWidget *>()) {
		if (!dock->objectName().startsWith("vexra::"))
			continue;
		QAction *entry = docks_menu_entry(dock);
		auto *page = dock->findChild<QTextBrowser *>();
		QString title = page ? page->documentTitle() : QString("(none)");
#ifdef VEXRA_PROBE_ENGINE
		if (QWidget *view = engine_view_in(dock))
			title = engine_title(view);
#endif
		PROBE_LOG("dock %s '%s': %s, %s, area %s, Docks menu entry %s, page '%s'",
			  utf8(dock->objectName()).constData(), utf8(dock->windowTitle()).constData(),
			  dock->isFloating() ? "floating" : "docked", dock->isVisible() ? "visible" : "hidden",
			  area_name(main_window()->dockWidgetArea(dock)),
			  entry ? utf8("'" + plain(entry->text()) + "' (" + entry->objectName() + ")").constData()
				: "none",
			  utf8(title).constData());
	}
}

void list_child(obs_source_t *, obs_source_t *child, void *param)
{
	auto *children = static_cast<QStringList *>(param);
	*children << QString("%1 '%2' %3x%4")
			     .arg(obs_source_get_id(child), obs_source_get_name(child))
			     .arg(obs_source_get_width(child))
			     .arg(obs_source_get_height(child));
}

bool log_source(void *, obs_source_t *source)
{
	const std::string id = obs_source_get_id(source);
	obs_data_t *settings = obs_source_get_settings(source);
	const QString json = QString::fromUtf8(obs_data_get_json(settings));
	obs_data_release(settings);
	if (json.contains("<REPLACE|ME>"))
		PROBE_LOG("source '%s' (%s): placeholder left in its settings", obs_source_get_name(source),
			  id.c_str());
	// The token's placeholder stays where the token would not go to the service.
	if (json.contains("<machine-token>"))
		PROBE_LOG("source '%s' (%s): token placeholder kept in its settings", obs_source_get_name(source),
			  id.c_str());
	// A text or an image shows a file it could read: with nothing read it has no size.
	if (id.rfind("text_", 0) == 0 || id == "image_source")
		PROBE_LOG("source '%s' (%s): size %ux%u", obs_source_get_name(source), id.c_str(),
			  obs_source_get_width(source), obs_source_get_height(source));
	if (id.rfind("vexra-", 0) != 0)
		return true;
	QStringList children;
	obs_source_enum_active_sources(source, list_child, &children);
	PROBE_LOG("source '%s' (%s): children: %s", obs_source_get_name(source), id.c_str(),
		  children.isEmpty() ? "none" : utf8(children.join(", ")).constData());
	return true;
}

void log_collection()
{
	char *name = obs_frontend_get_current_scene_collection();
	PROBE_LOG("scene collection: %s", name ? name : "(none)");
	bfree(name);
	obs_enum_sources(log_source, nullptr);
}

vexra::probe::pixel_reader &pixels()
{
	static vexra::probe::pixel_reader reader;
	return reader;
}

QString pixel_text(const vexra::probe::pixel_reader::rgba &pixel)
{
	return QString("%1,%2,%3,%4").arg(pixel[0]).arg(pixel[1]).arg(pixel[2]).arg(pixel[3]);
}

bool near(const vexra::probe::pixel_reader::rgba &pixel, const QStringList &expected)
{
	if (expected.size() != 4)
		return false;
	for (int i = 0; i < 4; ++i)
		if (std::abs(int(pixel[size_t(i)]) - expected[i].toInt()) > 3)
			return false;
	return true;
}

// A scene of the probe's own, as large as the canvas: a colour source of OBS below `top`.
obs_source_t *scene_over_color(obs_source_t *top, const QString &rgb)
{
	obs_video_info video;
	if (!obs_get_video_info(&video))
		return nullptr;
	const uint32_t value = rgb.toUInt(nullptr, 16);
	// OBS keeps colours as 0xAABBGGRR.
	const uint32_t abgr = 0xFF000000u | (value & 0xFF) << 16 | (value & 0xFF00) | (value >> 16 & 0xFF);
	obs_data_t *settings = obs_data_create();
	obs_data_set_int(settings, "color", abgr);
	obs_data_set_int(settings, "width", video.base_width);
	obs_data_set_int(settings, "height", video.base_height);
	obs_source_t *color = obs_source_create_private("color_source_v3", "probe colour", settings);
	obs_data_release(settings);
	obs_scene_t *scene = obs_scene_create_private("probe composite");
	obs_scene_add(scene, color);
	obs_scene_add(scene, top);
	obs_source_release(color);
	return obs_scene_get_source(scene);
}

// The steps, polled from the user-interface thread until each is done.
class steps {
public:
	// A step's work, called until it returns true.
	using work = std::function<bool()>;

	static steps &instance()
	{
		static steps all;
		return all;
	}

	void start(const QString &list)
	{
		for (const QString &step : list.split(';', Qt::SkipEmptyParts))
			pending.push_back(step.trimmed());
		timer = new QTimer(main_window());
		QObject::connect(timer, &QTimer::timeout, [this] { poll(); });
		timer->start(poll_ms);
	}

	void collection_changed()
	{
		if (!awaiting_collection)
			return;
		// Reported once the switching has been quiet for a second: an import switches more than once.
		quiet_since.restart();
		collection_seen = true;
	}

	void stop()
	{
		delete timer;
		timer = nullptr;
	}

private:
	void poll()
	{
		if (!current) {
			if (pending.empty()) {
				finish();
				return;
			}
			begin(pending.front());
			pending.pop_front();
			if (!current)
				return;
			since.start();
		}
		if (current()) {
			current = nullptr;
		} else if (since.elapsed() > step_wait_ms) {
			PROBE_LOG("step '%s' did not come about within %lld s", utf8(name).constData(),
				  step_wait_ms / 1000);
			pending.clear();
			current = nullptr;
		}
	}

	void finish()
	{
		stop();
		PROBE_LOG("done.");
	}

	void begin(const QString &step)
	{
		name = step;
		const QString argument = step.section(' ', 1).trimmed();
		const QString verb = step.section(' ', 0, 0);
		PROBE_LOG("step: %s", utf8(step).constData());
		if (verb == "privacy-accept")
			current = [] { return accept_privacy(); };
		else if (verb == "update-dialog")
			current = [] { return close_update_dialog(); };
		else if (verb == "docks")
			current = [] {
				log_docks();
				return true;
			};
		else if (verb == "show-dock")
			current = [argument] { return show_dock(argument); };
		else if (verb == "dock-right")
			current = [argument] { return dock_right(argument); };
		else if (verb == "click")
			current = [argument] { return click_entry(argument); };
		else if (verb == "open-menu")
			current = [argument] { return open_menu(argument); };
		else if (verb == "theme")
			current = theme(argument, QString());
		else if (verb == "plugins")
			current = plugins();
		else if (verb == "theme-via")
			current = theme(argument.section(' ', 1).trimmed(), argument.section(' ', 0, 0));
		else if (verb == "remove-collection")
			current = remove_collection(argument);
		else if (verb == "installed-themes-remove")
			current = remove_installed_theme(argument);
		else if (verb == "install-cancel")
			current = cancel_install(argument.section('>', 0, 0).trimmed(),
						 argument.section('>', 1).trimmed());
		else if (verb == "installed-themes-intro")
			current = installed_themes_intro(argument);
		else if (verb == "pixel")
			current = pixel(argument.section(' ', 0, 0).toUInt(), argument.section(' ', 1, 1).toUInt(),
					argument.section(' ', 2, 2), argument.section(' ', 3).trimmed(), QString());
		else if (verb == "pixel-over")
			current = pixel(argument.section(' ', 1, 1).toUInt(), argument.section(' ', 2, 2).toUInt(),
					argument.section(' ', 3, 3), argument.section(' ', 4).trimmed(),
					argument.section(' ', 0, 0));
		else if (verb == "dock-page")
			current = dock_page(argument.section(' ', 0, 0), argument.section(' ', 1).trimmed());
		else
			PROBE_LOG("unknown step '%s'", utf8(step).constData());
	}

	// Reads the pixel until it is the expected one or the page had its time; over `color` when given.
	static work pixel(uint32_t x, uint32_t y, const QString &expected, const QString &source_name,
			  const QString &color)
	{
		struct reading {
			obs_source_t *source = nullptr;
			QElapsedTimer since;
			vexra::probe::pixel_reader::rgba last{};
			bool asked = false;
			bool read = false;
		};
		auto state = std::shared_ptr<reading>(new reading, [](reading *r) {
			obs_source_release(r->source);
			delete r;
		});
		return [=]() -> bool {
			if (!state->source) {
				obs_source_t *named = obs_get_source_by_name(source_name.toUtf8().constData());
				if (!named)
					return false;
				state->source = color.isEmpty() ? named : scene_over_color(named, color);
				if (!color.isEmpty())
					obs_source_release(named);
				if (!state->source)
					return false;
				state->since.start();
			}
			vexra::probe::pixel_reader::rgba value{};
			if (state->asked && pixels().answer(value)) {
				state->last = value;
				state->read = true;
				state->asked = false;
			}
			const bool matched = state->read && near(state->last, expected.split(','));
			const bool waited = state->since.elapsed() > page_wait_ms;
			if (matched || waited) {
				PROBE_LOG("pixel (%u,%u) of '%s'%s: %s after %lld ms, %s", x, y,
					  utf8(source_name).constData(),
					  color.isEmpty() ? "" : utf8(" over #" + color).constData(),
					  state->read ? utf8(pixel_text(state->last)).constData() : "unread",
					  static_cast<long long>(state->since.elapsed()),
					  matched ? "as expected" : utf8("not " + expected).constData());
				return true;
			}
			if (!state->asked) {
				pixels().ask(state->source, x, y);
				state->asked = true;
			}
			return false;
		};
	}

	static work dock_page(const QString &name, const QString &title)
	{
		QElapsedTimer since;
		since.start();
		return [=]() -> bool {
			QDockWidget *dock = dock_named(name);
#ifdef VEXRA_PROBE_ENGINE
			QWidget *view = dock ? engine_view_in(dock) : nullptr;
			if (!view)
				return false;
			if (engine_title(view) != title && since.elapsed() < page_wait_ms)
				return false;
			PROBE_LOG("dock %s engine page: title '%s', address %s", utf8(name).constData(),
				  utf8(engine_title(view)).constData(), utf8(engine_url(view).toString()).constData());
			return true;
#else
			(void)title;
			if (!dock)
				return false;
			PROBE_LOG("dock %s: no page engine in the probe", utf8(name).constData());
			return true;
#endif
		};
	}

#ifdef VEXRA_PROBE_ENGINE
	// The middle of the link whose text is `text` on the engine's page, found by a script in the page, is
	// clicked with the mouse; `clicked` once the press and release went to the view.
	struct engine_click {
		QPointer<QWidget> view;
		QString text;
		std::shared_ptr<bool> busy, clicked;
	};

	static void click_link_in_engine(QWidget *view, const QString &text, std::shared_ptr<bool> busy,
					 std::shared_ptr<bool> clicked)
	{
		if (*busy)
			return;
		run_script_function run_script = engine_script_runner();
		if (!run_script)
			return;
		*busy = true;
		const QString name = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
		const QString script =
			"(function (name) { for (const a of document.querySelectorAll('a')) {"
			" if (a.textContent.trim() !== name) continue; a.scrollIntoView({block: 'center'});"
			" const r = a.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; }"
			" return null; })(" +
			name + "[0])";
		auto *click = new engine_click{view, text, busy, clicked};
		if (!run_script(view, script.toUtf8().constData(), &clicked_at, click)) {
			*busy = false;
			delete click;
		}
	}

	static void clicked_at(void *context, const QVariant &result)
	{
		std::unique_ptr<engine_click> click(static_cast<engine_click *>(context));
		*click->busy = false;
		const QVariantList middle = result.toList();
		if (!click->view || middle.size() != 2)
			return;
		QWidget *view = click->view;
		const QPointF at(middle[0].toDouble(), middle[1].toDouble());
		QWidget *target = view->focusProxy() ? view->focusProxy() : view;
		const QPointF global = target->mapToGlobal(at.toPoint());
		PROBE_LOG("store page '%s' at %s: clicking the link '%s' at (%d,%d)", utf8(engine_title(view)).constData(),
			  utf8(engine_url(view).toString()).constData(), utf8(click->text).constData(), at.toPoint().x(),
			  at.toPoint().y());
		QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
		QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
		QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
				    Qt::NoModifier);
		QApplication::sendEvent(target, &move);
		QApplication::sendEvent(target, &press);
		QApplication::sendEvent(target, &release);
		*click->clicked = true;
	}
#endif

	static bool accept_privacy()
	{
		QDialog *dialog = visible_dialog("vexra::frontend::dialogs::gdpr");
		if (!dialog)
			return false;
		auto *box = dialog->findChild<QCheckBox *>("_agreement1");
		auto *accept = dialog->findChild<QAbstractButton *>("_accept");
		PROBE_LOG("privacy dialog '%s': modal %s, Accept enabled before ticking: %s",
			  utf8(dialog->windowTitle()).constData(), dialog->isModal() ? "yes" : "no",
			  accept && accept->isEnabled() ? "yes" : "no");
		if (!box || !accept)
			return true;
		log_privacy_texts(dialog);
		box->setChecked(true);
		PROBE_LOG("privacy dialog: Accept enabled after ticking: %s", accept->isEnabled() ? "yes" : "no");
		emit accept->pressed();
		return true;
	}

	// The texts a user reads in the dialog, the notice and the agreement as plain text.
	static void log_privacy_texts(QDialog *dialog)
	{
		QStringList texts;
		for (const char *name : {"_legal", "_agreement1text"})
			if (auto *label = dialog->findChild<QLabel *>(name))
				texts << QTextDocumentFragment::fromHtml(label->text()).toPlainText();
		for (const char *name : {"_decline", "_accept"})
			if (auto *button = dialog->findChild<QAbstractButton *>(name))
				texts << button->text();
		PROBE_LOG("privacy dialog texts: %s", utf8(texts.join(" | ")).constData());
	}

	// OBS 32 added these; looked up so the probe loads in older OBS too.
	static QString module_text(const char *function, obs_module_t *module)
	{
		using text_of = const char *(*)(obs_module_t *);
		auto call = reinterpret_cast<text_of>(dlsym(RTLD_DEFAULT, function));
		if (!call)
			return "(no such call)";
		const char *text = call(module);
		return text ? QString::fromUtf8(text) : "(none)";
	}

	static void log_module()
	{
		PROBE_LOG("Qt locale: %s", utf8(QLocale().name()).constData());
		obs_module_t *module = obs_get_module("vexra");
		if (!module) {
			PROBE_LOG("no module named vexra");
			return;
		}
		const char *description = obs_get_module_description(module);
		const char *author = obs_get_module_author(module);
		PROBE_LOG("module vexra: name '%s', author '%s', id '%s', version '%s'", obs_get_module_name(module),
			  author ? author : "(none)", utf8(module_text("obs_get_module_id", module)).constData(),
			  utf8(module_text("obs_get_module_version", module)).constData());
		PROBE_LOG("module vexra: description '%s'", description ? description : "(none)");
	}

	// The entries of OBS's plug-in manager, as its list shows them.
	static QStringList plugin_manager_entries(QWidget *window)
	{
		QStringList entries;
		for (QAbstractItemView *list : window->findChildren<QAbstractItemView *>("modulesList"))
			for (int row = 0; list->model() && row < list->model()->rowCount(); ++row)
				entries << list->model()->index(row, 0).data().toString();
		if (QWidget *list = window->findChild<QWidget *>("modulesList"))
			for (QAbstractButton *button : list->findChildren<QAbstractButton *>())
				entries << button->text();
		return entries;
	}

	static QWidget *plugin_manager()
	{
		for (QWidget *window : QApplication::topLevelWidgets())
			if (window->isVisible() && window->objectName() == "PluginManagerWindow")
				return window;
		for (QWidget *window : main_window()->findChildren<QWidget *>("PluginManagerWindow"))
			if (window->isVisible())
				return window;
		return nullptr;
	}

	work plugins()
	{
		auto opened = std::make_shared<bool>(false);
		return [opened] {
			if (!*opened) {
				log_module();
				QAction *open = main_window()->findChild<QAction *>("actionOpenPluginManager");
				if (!open) {
					PROBE_LOG("no plug-in manager");
					return true;
				}
				*opened = true;
				PROBE_LOG("opening the plug-in manager");
				// From the event loop: the window may run a loop of its own until it closes.
				QTimer::singleShot(0, open, &QAction::trigger);
				return false;
			}
			QWidget *window = plugin_manager();
			if (!window)
				return false;
			PROBE_LOG("plug-in manager '%s': %s", utf8(window->windowTitle()).constData(),
				  utf8(plugin_manager_entries(window).join(" | ")).constData());
			window->close();
			return true;
		};
	}

	static bool close_update_dialog()
	{
		QDialog *dialog = visible_dialog("vexra::frontend::dialogs::updater");
		if (!dialog)
			return false;
		auto label = [dialog](const char *name) {
			auto *found = dialog->findChild<QLabel *>(name);
			return found ? utf8(found->text()) : QByteArray("(none)");
		};
		PROBE_LOG("update dialog '%s': current %s, latest %s", utf8(dialog->windowTitle()).constData(),
			  label("currentVersion").constData(), label("latestVersion").constData());
		dialog->close();
		return true;
	}

	static bool click_entry(const QString &path)
	{
		const QString menu = path.section('>', 0, 0).trimmed();
		const QString entry = path.section('>', 1).trimmed();
		QAction *action = entry_named(menu_named(menu.toUtf8().constData()), entry);
		if (!action)
			return false;
		PROBE_LOG("clicking %s > %s", utf8(menu).constData(), utf8(entry).constData());
		// From the event loop: an entry may open a dialog that runs its own loop until it closes.
		QTimer::singleShot(0, action, &QAction::trigger);
		return true;
	}

	static bool open_menu(const QString &title)
	{
		QMenu *menu = menu_named(title.toUtf8().constData());
		if (!menu)
			return false;
		if (!menu->isVisible())
			main_window()->menuBar()->setActiveAction(menu->menuAction());
		if (!menu->isVisible())
			return false;
		PROBE_LOG("menu %s open", utf8(title).constData());
		return true;
	}

	static bool show_dock(const QString &name)
	{
		QDockWidget *dock = dock_named(name);
		QAction *entry = dock ? docks_menu_entry(dock) : nullptr;
		if (!entry)
			return false;
		if (!dock->isVisible())
			entry->trigger();
		return dock->isVisible();
	}

	static bool dock_right(const QString &name)
	{
		QDockWidget *dock = dock_named(name);
		if (!dock)
			return false;
		main_window()->addDockWidget(Qt::RightDockWidgetArea, dock);
		dock->setFloating(false);
		dock->show();
		return !dock->isFloating();
	}

	// When the store's question was first seen; Install is pressed only once it is enabled, as a user can.
	struct question_watch {
		QElapsedTimer shown;
		bool logged_disabled = false;
		bool by_mnemonic = false;
	};

	static QMessageBox *install_question()
	{
		for (QDialog *dialog : main_window()->findChildren<QDialog *>("vexra_install_question"))
			if (auto *question = qobject_cast<QMessageBox *>(dialog); question && question->isVisible())
				return question;
		return nullptr;
	}

	static QAbstractButton *button_named(QMessageBox *question, const QString &text)
	{
		for (QAbstractButton *button : question ? question->buttons() : QList<QAbstractButton *>())
			if (plain(button->text()) == text)
				return button;
		return nullptr;
	}

	// A key typed into `window` as the window system delivers it: to its shortcuts first, then to its
	// focus widget.
	static void type_key(QWidget *window, int key, Qt::KeyboardModifiers modifiers, const QString &text = {})
	{
		QWidget *target = window->focusWidget() ? window->focusWidget() : window;
		if (qt_sendShortcutOverrideEvent(target, 0, key, modifiers, text))
			return;
		QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
		QApplication::sendEvent(target, &press);
		QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
		QApplication::sendEvent(target, &release);
	}

	// What a page may have asked the user to type: a code with Install's mnemonic letter in it, then Tab.
	static void type_code(QWidget *window)
	{
		for (const char letter : {'i', 'n', 's', '7'})
			type_key(window, QChar(letter).toUpper().unicode(), Qt::NoModifier, QString(QChar(letter)));
		type_key(window, Qt::Key_Tab, Qt::NoModifier);
	}

	// The keys' part of the theme step: the question, activated as a window manager may, gets a code typed
	// into it while Install is disabled, and once more with Enter once it is enabled (where Tab would have
	// moved to a focusable Install). Returns true once the question has gone, having reported which of its
	// buttons the keys pressed.
	struct typed_keys {
		int stage = 0;
		QPointer<QMessageBox> question;
		std::shared_ptr<QString> pressed = std::make_shared<QString>();
	};
	static bool type_into_question(typed_keys &keys)
	{
		switch (keys.stage) {
		case 0: {
			keys.question = install_question();
			QAbstractButton *install = button_named(keys.question, "Install");
			QAbstractButton *cancel = button_named(keys.question, "Cancel");
			if (!install || !cancel)
				return false;
			for (QAbstractButton *button : {install, cancel})
				QObject::connect(button, &QAbstractButton::clicked, button,
						 [pressed = keys.pressed, name = plain(button->text())] {
							 *pressed += name;
						 });
			keys.question->activateWindow();
			keys.stage = 1;
			return false;
		}
		case 1:
			if (!keys.question || !keys.question->isActiveWindow())
				return !keys.question;
			type_code(keys.question);
			type_key(keys.question, Qt::Key_Backtab, Qt::ShiftModifier);
			keys.stage = 2;
			return false;
		case 2: {
			QAbstractButton *install = button_named(keys.question, "Install");
			if (keys.question && (!install || !install->isEnabled()))
				return false;
			if (keys.question) {
				type_code(keys.question);
				type_key(keys.question, Qt::Key_Return, Qt::NoModifier, "\r");
			}
			keys.stage = 3;
			return false;
		}
		default:
			if (install_question())
				return false;
			PROBE_LOG(
				"install question: a code and Tab typed into it, then again with Enter once Install was "
				"enabled, pressed: %s",
				keys.pressed->isEmpty() ? "nothing" : utf8(*keys.pressed).constData());
			return true;
		}
	}

	// Answers the store's question before an installation with Install, once it shows and Install is
	// enabled, by its mnemonic or a click; reports whether Install came disabled and how long it stayed so.
	static bool answer_install_question(question_watch &watch)
	{
		for (QDialog *dialog : main_window()->findChildren<QDialog *>("vexra_install_question")) {
			auto *question = qobject_cast<QMessageBox *>(dialog);
			if (!question || !question->isVisible())
				continue;
			for (QAbstractButton *button : question->buttons()) {
				if (plain(button->text()) != "Install")
					continue;
				if (!watch.shown.isValid())
					watch.shown.start();
				if (!button->isEnabled()) {
					if (!watch.logged_disabled)
						PROBE_LOG("install question: Install is disabled at first");
					watch.logged_disabled = true;
					return false;
				}
				// A mnemonic works in the active window only; the activation starts Install's delay again.
				if (watch.by_mnemonic && !question->isActiveWindow()) {
					question->activateWindow();
					return false;
				}
				QString text = question->text();
				text.replace('\n', ' ');
				PROBE_LOG("install question '%s': %s (default: %s)",
					  utf8(question->windowTitle()).constData(), utf8(text).constData(),
					  question->defaultButton()
						  ? utf8(question->defaultButton()->text()).constData()
						  : "none");
				PROBE_LOG("install question: Install enabled after %lld ms",
					  static_cast<long long>(watch.shown.elapsed()));
				const QString label = button->text();
				const int mnemonic = label.indexOf('&');
				if (watch.by_mnemonic && mnemonic >= 0 && mnemonic + 1 < label.size()) {
					const QChar letter = label.at(mnemonic + 1);
					PROBE_LOG("install question: pressing Alt+%s",
						  utf8(QString(letter.toUpper())).constData());
					type_key(question, letter.toUpper().unicode(), Qt::AltModifier,
						 QString(letter.toLower()));
				} else {
					PROBE_LOG("install question: clicking Install");
					QTimer::singleShot(0, button, &QAbstractButton::click);
				}
				return true;
			}
		}
		return false;
	}

	// Clicks the theme entry once, then the theme's link (or sends the page to `via`) if a store opens,
	// answers the question, and waits for the collection.
	work theme(const QString &theme_name, const QString &via)
	{
		awaiting_collection = true;
		collection_seen = false;
		auto clicked_entry = std::make_shared<bool>(false);
		auto clicked_link = std::make_shared<bool>(false);
		auto answered = std::make_shared<bool>(false);
		auto watch = std::make_shared<question_watch>();
		auto engine_busy = std::make_shared<bool>(false);
		watch->by_mnemonic = via.isEmpty();
		auto keys = std::make_shared<typed_keys>();
		auto keys_typed = std::make_shared<bool>(false);
		auto theme_link = std::make_shared<QString>();
		// The engine's store keeps the page where the click led: its question is answered with a click at once.
		auto engine_store = std::make_shared<bool>(false);
		return [this, theme_name, via, clicked_entry, clicked_link, answered, watch, engine_busy, keys,
			keys_typed, theme_link, engine_store] {
			if (!*clicked_entry) {
				QAction *entry = entry_named(menu_named(plugin_menu), theme_entry);
				if (!entry)
					return false;
				// The last theme's window stays until it is closed, and takes every key while it is shown.
				if (QDialog *installed = visible_dialog("vexra::frontend::dialogs::installer")) {
					PROBE_LOG("closing the installer '%s'",
						  utf8(installed->windowTitle()).constData());
					installed->close();
				}
				PROBE_LOG("clicking %s > %s", plugin_menu, theme_entry);
				*clicked_entry = true;
				entry->trigger();
				return false;
			}
			if (!*clicked_link) {
				if (QDialog *store = visible_dialog("vexra::frontend::dialogs::browser")) {
					auto *view = store->findChild<QTextBrowser *>();
					// Clicked again, the page shows where the first click led: the same link is followed.
					if (const QString found = view ? vexra::test::link_named(view, theme_name)
								       : QString();
					    !found.isEmpty())
						*theme_link = found;
					const QString link = view ? *theme_link : QString();
#ifdef VEXRA_PROBE_ENGINE
					QWidget *engine = view ? nullptr : engine_view_in(store);
					if (engine) {
						*engine_store = true;
						watch->by_mnemonic = false;
					}
					if (engine && via.isEmpty() && engine->isVisible())
						click_link_in_engine(engine, theme_name, engine_busy, clicked_link);
#else
					(void)engine_busy;
#endif
					if (!link.isEmpty() && via.isEmpty()) {
						PROBE_LOG("store '%s': clicking the theme '%s'",
							  utf8(store->windowTitle()).constData(),
							  utf8(theme_name).constData());
						*clicked_link = true;
						emit view->anchorClicked(QUrl(link));
					} else if (!link.isEmpty()) {
						PROBE_LOG("store '%s': the page goes to %s",
							  utf8(store->windowTitle()).constData(),
							  utf8(via).constData());
						*clicked_link = true;
						emit view->anchorClicked(QUrl(via));
					}
				}
			}
			// The first question gets only keys, and the theme is clicked again.
			if (*clicked_link && !*keys_typed && !*engine_store &&
			    (keys->stage > 0 || install_question())) {
				if (type_into_question(*keys)) {
					*keys_typed = true;
					*clicked_link = false;
				}
				return false;
			}
			if (*clicked_link && !*answered)
				*answered = answer_install_question(*watch);
			if (!collection_seen || quiet_since.elapsed() < 1000)
				return false;
			awaiting_collection = false;
			log_collection();
			return true;
		};
	}

	static QStringList scene_collections()
	{
		QStringList names;
		char **list = obs_frontend_get_scene_collections();
		for (char **name = list; name && *name; ++name)
			names << QString::fromUtf8(*name);
		bfree(list);
		return names;
	}

	static QString current_scene_collection()
	{
		char *name = obs_frontend_get_current_scene_collection();
		const QString current = QString::fromUtf8(name ? name : "");
		bfree(name);
		return current;
	}

	// Answers Yes to a question of OBS's own that is shown, once.
	static bool answer_yes()
	{
		for (QMessageBox *box : main_window()->findChildren<QMessageBox *>()) {
			QAbstractButton *yes = box->isVisible() ? box->button(QMessageBox::Yes) : nullptr;
			if (!yes)
				continue;
			QString text = box->text();
			PROBE_LOG("question '%s': %s; answering Yes", utf8(box->windowTitle()).constData(),
				  utf8(text.replace('\n', ' ')).constData());
			QTimer::singleShot(0, yes, &QAbstractButton::click);
			return true;
		}
		return false;
	}

	// The collection becomes the current one, then OBS's own menu removes it.
	static work remove_collection(const QString &collection)
	{
		auto state = std::make_shared<int>(0);
		return [collection, state] {
			switch (*state) {
			case 0:
				obs_frontend_set_current_scene_collection(collection.toUtf8().constData());
				*state = 1;
				return false;
			case 1: {
				if (current_scene_collection() != collection)
					return false;
				QAction *remove = entry_named(menu_named("Scene Collection"), "Remove");
				if (!remove)
					return false;
				PROBE_LOG("clicking Scene Collection > Remove on '%s'", utf8(collection).constData());
				QTimer::singleShot(0, remove, &QAction::trigger);
				*state = 2;
				return false;
			}
			case 2:
				if (answer_yes())
					*state = 3;
				return false;
			default:
				if (scene_collections().contains(collection))
					return false;
				PROBE_LOG("scene collection '%s' removed; now on '%s'", utf8(collection).constData(),
					  utf8(current_scene_collection()).constData());
				return true;
			}
		};
	}

	static QString label_text(QDialog *dialog, const char *name)
	{
		auto *label = dialog->findChild<QLabel *>(name);
		return label ? label->text().replace('\n', " / ") : QString("(none)");
	}

	// Opens the plug-in's Installed Themes, waits for its rows, and removes the theme through it.
	static work remove_installed_theme(const QString &theme)
	{
		auto state = std::make_shared<int>(0);
		return [theme, state]() -> bool {
			QDialog *dialog = visible_dialog("vexra::frontend::dialogs::installed_themes");
			auto *list = dialog ? dialog->findChild<QTreeWidget *>("themeList") : nullptr;
			switch (*state) {
			case 0: {
				QAction *entry = entry_named(menu_named(plugin_menu), "Installed Themes...");
				if (!entry)
					return false;
				PROBE_LOG("clicking %s > Installed Themes...", plugin_menu);
				QTimer::singleShot(0, entry, &QAction::trigger);
				*state = 1;
				return false;
			}
			case 1: {
				if (!list || !label_text(dialog, "status").contains("The installed themes take"))
					return false;
				QStringList rows;
				QTreeWidgetItem *chosen = nullptr;
				for (int i = 0; i < list->topLevelItemCount(); ++i) {
					QTreeWidgetItem *item = list->topLevelItem(i);
					rows << QString("%1 (%2, used by %3)")
							.arg(item->text(0), item->text(1), item->text(3));
					if (item->text(0) == theme)
						chosen = item;
				}
				PROBE_LOG("installed themes '%s': %s", utf8(dialog->windowTitle()).constData(),
					  utf8(rows.join(" | ")).constData());
				if (!chosen) {
					PROBE_LOG("no installed theme '%s'", utf8(theme).constData());
					return true;
				}
				list->setCurrentItem(chosen);
				auto *remove = dialog->findChild<QPushButton *>("removeButton");
				PROBE_LOG("installed themes: '%s' selected: %s; Remove enabled: %s",
					  utf8(theme).constData(), utf8(label_text(dialog, "themeDetails")).constData(),
					  remove && remove->isEnabled() ? "yes" : "no");
				if (!remove || !remove->isEnabled())
					return true;
				QTimer::singleShot(0, remove, &QAbstractButton::click);
				*state = 2;
				return false;
			}
			case 2: {
				auto *question = dialog ? dialog->findChild<QMessageBox *>("vexra_remove_question")
							: nullptr;
				if (!question || !question->isVisible())
					return false;
				for (QAbstractButton *button : question->buttons()) {
					if (button->text() != "Remove")
						continue;
					QString text = question->text();
					PROBE_LOG("remove question '%s': %s (default: %s)",
						  utf8(question->windowTitle()).constData(),
						  utf8(text.replace('\n', ' ')).constData(),
						  question->defaultButton()
							  ? utf8(question->defaultButton()->text()).constData()
							  : "none");
					QTimer::singleShot(0, button, &QAbstractButton::click);
					*state = 3;
				}
				return false;
			}
			default:
				if (!dialog || !label_text(dialog, "status").contains(" freed."))
					return false;
				PROBE_LOG("installed themes status: %s",
					  utf8(label_text(dialog, "status")).constData());
				dialog->close();
				return true;
			}
		};
	}

	// The question's button of `role` (the store's Install is its accepting one, in any language).
	static QAbstractButton *button_of_role(QMessageBox *box, QMessageBox::ButtonRole role)
	{
		for (QAbstractButton *button : box->buttons())
			if (box->buttonRole(button) == role)
				return button;
		return nullptr;
	}

	static QMessageBox *shown_box(QObject *parent, const char *name)
	{
		auto *box = parent ? parent->findChild<QMessageBox *>(name) : nullptr;
		return box && box->isVisible() ? box : nullptr;
	}

	// Starts an installation from the store as a user in any language does, then stops it with Cancel.
	static work cancel_install(const QString &entry_text, const QString &theme)
	{
		auto state = std::make_shared<int>(0);
		return [entry_text, theme, state]() -> bool {
			QDialog *installer = visible_dialog("vexra::frontend::dialogs::installer");
			switch (*state) {
			case 0: {
				QAction *entry = entry_named(menu_named(plugin_menu), entry_text);
				if (!entry)
					return false;
				PROBE_LOG("clicking %s > %s", plugin_menu, utf8(entry_text).constData());
				entry->trigger();
				*state = 1;
				return false;
			}
			case 1: {
				QDialog *store = visible_dialog("vexra::frontend::dialogs::browser");
				auto *view = store ? store->findChild<QTextBrowser *>() : nullptr;
				const QString link = view ? vexra::test::link_named(view, theme) : QString();
				if (link.isEmpty())
					return false;
				PROBE_LOG("store '%s': clicking the theme '%s'", utf8(store->windowTitle()).constData(),
					  utf8(theme).constData());
				emit view->anchorClicked(QUrl(link));
				*state = 2;
				return false;
			}
			case 2: {
				QMessageBox *question = shown_box(main_window(), "vexra_install_question");
				QAbstractButton *install = question ? button_of_role(question, QMessageBox::AcceptRole)
								    : nullptr;
				if (!install || !install->isEnabled())
					return false;
				QTimer::singleShot(0, install, &QAbstractButton::click);
				*state = 3;
				return false;
			}
			case 3: {
				auto *buttons = installer ? installer->findChild<QDialogButtonBox *>("buttonBox")
							  : nullptr;
				if (!buttons || buttons->buttons().size() != 1 || !buttons->isEnabled())
					return false;
				PROBE_LOG("installer '%s': pressing '%s'", utf8(installer->windowTitle()).constData(),
					  utf8(buttons->buttons().front()->text()).constData());
				QTimer::singleShot(0, buttons->buttons().front(), &QAbstractButton::click);
				*state = 4;
				return false;
			}
			case 4: {
				QMessageBox *question = shown_box(installer, "confirmCancel");
				QAbstractButton *yes = question ? question->button(QMessageBox::Yes) : nullptr;
				QAbstractButton *no = question ? question->button(QMessageBox::No) : nullptr;
				if (!yes || !no)
					return false;
				PROBE_LOG("cancel question '%s': %s; buttons: %s | %s (default: %s)",
					  utf8(question->windowTitle()).constData(), utf8(question->text()).constData(),
					  utf8(yes->text()).constData(), utf8(no->text()).constData(),
					  question->defaultButton()
						  ? utf8(question->defaultButton()->text()).constData()
						  : "none");
				QTimer::singleShot(0, yes, &QAbstractButton::click);
				*state = 5;
				return false;
			}
			default: {
				auto *buttons = installer ? installer->findChild<QDialogButtonBox *>("buttonBox")
							  : nullptr;
				if (!buttons || !buttons->button(QDialogButtonBox::Close) || !buttons->isEnabled())
					return false;
				PROBE_LOG("installer ended: %s %s", utf8(label_text(installer, "status")).constData(),
					  utf8(label_text(installer, "themeName")).constData());
				installer->close();
				return true;
			}
			}
		};
	}

	static work installed_themes_intro(const QString &entry_text)
	{
		auto clicked = std::make_shared<bool>(false);
		return [entry_text, clicked]() -> bool {
			if (!*clicked) {
				QAction *entry = entry_named(menu_named(plugin_menu), entry_text);
				if (!entry)
					return false;
				PROBE_LOG("clicking %s > %s", plugin_menu, utf8(entry_text).constData());
				QTimer::singleShot(0, entry, &QAction::trigger);
				*clicked = true;
				return false;
			}
			QDialog *dialog = visible_dialog("vexra::frontend::dialogs::installed_themes");
			if (!dialog)
				return false;
			PROBE_LOG("installed themes intro: %s", utf8(label_text(dialog, "intro")).constData());
			dialog->close();
			return true;
		};
	}

	std::deque<QString> pending;
	QString name;
	work current;
	QElapsedTimer since;
	QTimer *timer = nullptr;
	bool awaiting_collection = false;
	bool collection_seen = false;
	QElapsedTimer quiet_since;
};

void log_dialogs()
{
	QStringList shown;
	for (QDialog *dialog : main_window()->findChildren<QDialog *>())
		if (dialog->isVisible())
			shown << QString("%1 '%2'").arg(dialog->metaObject()->className(), dialog->windowTitle());
	PROBE_LOG("dialogs shown: %s", shown.isEmpty() ? "none" : utf8(shown.join(", ")).constData());
}

void inspect()
{
	log_dialogs();
	log_menus();
	log_docks();
	log_collection();
	steps::instance().start(
		QString::fromUtf8(std::getenv("VEXRA_PROBE_STEPS") ? std::getenv("VEXRA_PROBE_STEPS") : ""));
}

void on_event(obs_frontend_event event, void *)
{
	if (event == OBS_FRONTEND_EVENT_FINISHED_LOADING)
		// After every module's own handling of the same event, once the window is up.
		QTimer::singleShot(1000, main_window(), inspect);
	else if (event == OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED)
		steps::instance().collection_changed();
	else if (event == OBS_FRONTEND_EVENT_EXIT) {
		steps::instance().stop();
		pixels().close();
	}
}
} // namespace

bool obs_module_load(void)
{
	obs_frontend_add_event_callback(on_event, nullptr);
	return true;
}

void obs_module_unload(void)
{
	obs_frontend_remove_event_callback(on_event, nullptr);
}
