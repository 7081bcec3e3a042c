#pragma once

#include <QString>

class QMessageBox;

// OBS's own words for what the plug-in's texts and dialogs share with OBS, as the user's OBS shows them:
// its menu names, and Yes, No and OK. OBS answers in its language, English where that language has no word
// of its own. Only on the user-interface thread.
namespace vexra::frontend::obs_words {

// A menu or button text as it is shown, without its keyboard mnemonic: "&Scene Collection" and
// "シーンコレクション(&S)" read "Scene Collection" and "シーンコレクション"; "&&" is a "&".
QString without_mnemonic(const QString &text);

// OBS's text for `key`, without its mnemonic; empty where the front-end answers nothing.
QString text(const char *key);

// The menu bar's Scene Collection menu, and its Remove entry (which removes the collection that is open).
// The plug-in's own translation where OBS names neither.
QString scene_collection_menu();
QString remove_collection_entry();

// Qt's standard Yes, No and OK buttons of `box` in OBS's words, as OBS's own message boxes have them.
void use_for_buttons(QMessageBox *box);

} // namespace vexra::frontend::obs_words
