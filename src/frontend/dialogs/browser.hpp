#pragma once

#include <memory>

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QUrl>

class QCef;
class QCefWidget;
class QCloseEvent;
class QMessageBox;
class QVBoxLayout;

namespace vexra::frontend::dialogs {

// The service's theme store in an embedded page. It only watches where the page navigates: on the
// store's own scheme, host and port, the path "/obs/token-invalid" renews the machine token and
// "/obs/download" cancels or selects a theme. Navigations anywhere else mean nothing. Any page can move
// the store's page to a download address, so a selection only counts once the user agreed to it.
class browser : public QDialog {
	Q_OBJECT

public:
	browser();
	~browser() override;

	// Emits `selected` for the local theme at once, or shows the dialog and (re)loads the store.
	void load_page();
	QUrl page_url() const;

	// The download address travels as the hexadecimal form of its UTF-8 bytes.
	static QString hex_to_string(const QString &text);

	// A service that rejects every new token would otherwise make the store reload forever.
	static constexpr int max_token_renewals = 3;

signals:
	void selected(QUrl download_url, QString name, QString hash);
	void cancelled();

private slots:
	void url_changed(QString url);
	void title_changed(QString title);

protected:
	void closeEvent(QCloseEvent *event) override;

private:
	void renew_token();
	void ask_before_installing(const QUrl &download, const QString &name);

	QVBoxLayout *_layout = nullptr;
	std::unique_ptr<QCef> _cef;
	QCefWidget *_cef_widget = nullptr;
	QPointer<QMessageBox> _install_question;
	int _token_renewals = 0;
};

} // namespace vexra::frontend::dialogs
