#pragma once

#include <memory>

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QUrl>

class QCloseEvent;
class QMessageBox;
class QVBoxLayout;

namespace vexra::browser {
class page_view;
}

namespace vexra::frontend {
class token_renewal;
}

namespace vexra::frontend::dialogs {

// The service's theme store in an embedded page. It only watches where the page navigates: on the
// store's own scheme, host and port, the path "/obs/token-invalid" renews the machine token and
// "/obs/download" cancels or selects a theme. Navigations anywhere else mean nothing. Any page can move
// the store's page to a download address, so a selection only counts once the user agreed to it, and the
// page can neither replace the question nor move the user's click to another theme.
class browser : public QDialog {
	Q_OBJECT

public:
	// `renewal` renews the token for the store; it may outlive this dialog.
	explicit browser(token_renewal &renewal);
	~browser() override;

	// Emits `selected` for the local theme at once, or shows the dialog and (re)loads the store.
	void load_page();
	QUrl page_url() const;

	// The download address travels as the hexadecimal form of its UTF-8 bytes.
	static QString hex_to_string(const QString &text);

	// A service that rejects every new token would otherwise make the store reload forever.
	static constexpr int max_token_renewals = 3;
	// Install stays disabled this long after the question appears, and again after each time it is
	// activated or touched, so that a click or a key aimed at the page cannot land on it (browsers do the
	// same for their own permission prompts).
	static constexpr int install_delay_ms = 1000;

signals:
	void selected(QUrl download_url, QString name, QString hash);
	void cancelled();

private slots:
	void url_changed(QString url);
	void title_changed(QString title);
	void token_renewed(bool renewed);
	void window_requested(const QUrl &url);

protected:
	void closeEvent(QCloseEvent *event) override;

private:
	void renew_token();
	void ask_before_installing(const QUrl &download, const QString &name);
	bool question_open() const;
	void ignore_link(const QUrl &download);

	QVBoxLayout *_layout = nullptr;
	vexra::browser::page_view *_cef_widget = nullptr;
	QPointer<QMessageBox> _install_question;
	// Links the page sent while the question was open: logged at most once a second.
	QElapsedTimer _ignored_logged;
	int _ignored_unlogged = 0;
	QPointer<token_renewal> _renewal;
	int _token_renewals = 0;
};

} // namespace vexra::frontend::dialogs
