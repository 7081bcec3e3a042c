/*
 * Fetches OBS's translations and makes them fit for the plug-in's own texts. Lookups in OBS go
 * through text(), which strips the mnemonic with without_mnemonic(). When OBS gives no usable
 * word, menu_word() falls back to the module's locale, while use_for_buttons() leaves a button's
 * label as it is.
 */
#include "frontend/obs_words.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QRegularExpression>

#include <obs-frontend-api.h>
#include <obs-module.h>

namespace vexra::frontend::obs_words {
namespace {
// OBS answers a key it has no text for with the key itself.
QString menu_word(const char *obs_key, const char *own_key)
{
	const QString word = text(obs_key);
	if (!word.trimmed().isEmpty() && word != QString::fromUtf8(obs_key))
		return word;
	return QString::fromUtf8(obs_module_text(own_key));
}
} // namespace

QString without_mnemonic(const QString &text)
{
	// East Asian menus add the letter in parentheses after the word: "场景集合(&S)", "Коллекция сцен (&S)".
	QString shown = text;
	// Must run before the loop, which would drop only the "&" and leave "(S)" behind the word.
	shown.remove(QRegularExpression(QStringLiteral("\\s*\\(&[^&\\s)]\\)")));
	QString out;
	// "A && B" becomes "A & B": the first "&" sees the second, and ++i consumes it. A single "&"
	// is dropped, also at the end of the text.
	for (int i = 0; i < shown.size(); ++i) {
		if (shown[i] != '&')
			out += shown[i];
		else if (i + 1 < shown.size() && shown[i + 1] == '&')
			out += shown[++i];
	}
	return out;
}

QString text(const char *key)
{
	const char *word = obs_frontend_get_locale_string(key);
	return word ? without_mnemonic(QString::fromUtf8(word)) : QString();
}

QString scene_collection_menu()
{
	return menu_word("Basic.MainMenu.SceneCollection", "OBS.Menu.SceneCollection");
}

QString remove_collection_entry()
{
	return menu_word("Remove", "OBS.Menu.SceneCollection.Remove");
}

void use_for_buttons(QMessageBox *box)
{
	const struct {
		QMessageBox::StandardButton button;
		const char *key;
	} buttons[] = {{QMessageBox::Yes, "Yes"}, {QMessageBox::No, "No"}, {QMessageBox::Ok, "OK"}};
	for (const auto &b : buttons) {
		// button() gives null for a button the box lacks; word then stays empty and setText is
		// skipped.
		QAbstractButton *button = box->button(b.button);
		const QString word = button ? text(b.key) : QString();
		if (!word.trimmed().isEmpty())
			button->setText(word);
	}
}

} // namespace vexra::frontend::obs_words
