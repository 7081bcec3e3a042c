// Classes of the front-end on their own, linked from the plug-in's code: the translator, the
// hexadecimal decoding of the theme browser, the privacy form and what Qt says while forms are set up.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>
#include <obs-module.h>

#include "build_settings.hpp"
#include "frontend/dialogs/browser.hpp"
#include "frontend/dialogs/gdpr.hpp"
#include "frontend/dialogs/updater.hpp"
#include "frontend/vexra_translator.hpp"
#include "obs_host.hpp"
#include "paths.hpp"
#include "support/form_parts.hpp"
#include "support/plugin_resources.hpp"

using namespace vexra::test;

namespace {
// libobs running, and the plug-in's locale lookup (this test's copy of it) reading `data`.
class locale_fixture : public ::testing::Test {
protected:
	void use_locale(const std::string &data = paths::plugin_data)
	{
		host_options options;
		options.load_plugin = false;
		options.load_browser = false;
		host = std::make_unique<obs_host>(options);
		ASSERT_EQ(obs_open_module(&module, paths::plugin_module, data.c_str()), MODULE_SUCCESS);
		obs_module_set_pointer(module);
		obs_module_set_locale("en-US");
	}

	void TearDown() override
	{
		if (module)
			obs_module_free_locale();
	}

	std::unique_ptr<obs_host> host;
	obs_module_t *module = nullptr;
};

QCheckBox *agreement(QObject *dialog)
{
	return part<QCheckBox>(dialog, "_agreement1");
}

struct translate_case {
	const char *name;
	const char *source;
	const char *disambiguation;
	bool null;
	const char *expected;
};
} // namespace

using Translator = locale_fixture;

TEST_F(Translator, KeysComeFromThePrefixedDisambiguationOrText)
{
	use_locale();
	vexra::frontend::vexra_translator translator;
	const translate_case cases[] = {
		{"disambiguation names the key", "Built-in", "VEXRA::GDPR.Accept", false, "Accept"},
		{"text names the key", "VEXRA::Updater.Cancel", nullptr, false, "Remind me Later"},
		{"disambiguation first", "VEXRA::GDPR.Accept", "VEXRA::GDPR.Decline", false, "Decline"},
		{"unprefixed disambiguation hides the text", "VEXRA::GDPR.Accept", "other", true, ""},
		{"missing entry shows the bare key", "Built-in", "VEXRA::No.Such.Key", false, "No.Such.Key"},
		{"unprefixed text", "Accept", nullptr, true, ""},
		{"shorter than the prefix", "VEXRA:", nullptr, true, ""},
		{"prefix in another case", "vexra::GDPR.Accept", nullptr, true, ""},
		{"nothing at all", nullptr, nullptr, true, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		QString result = translator.translate("GDPR", c.source, c.disambiguation);
		EXPECT_EQ(result.isNull(), c.null);
		if (!c.null)
			EXPECT_EQ(result.toStdString(), c.expected);
	}
}

TEST_F(Translator, InstalledItAnswersBeforeQtsOwnTexts)
{
	use_locale();
	vexra::frontend::vexra_translator translator;
	QCoreApplication::installTranslator(&translator);
	EXPECT_EQ(QCoreApplication::translate("GDPR", "Built-in", "VEXRA::GDPR.Title").toStdString(),
		  "VEXRA Pro Privacy Policy Agreement");
	EXPECT_EQ(QCoreApplication::translate("Other", "Plain text").toStdString(), "Plain text");
	QCoreApplication::removeTranslator(&translator);
}

TEST(HexToString, DecodesPairsOfDigits)
{
	struct {
		const char *name;
		QString input;
		QString expected;
	} cases[] = {
		{"lower case", "616263", "abc"},
		{"upper and mixed case", "4A4b", "JK"},
		{"odd length drops the last digit", "6162636", "abc"},
		{"empty", "", ""},
		{"UTF-8 bytes", "c3a9", QString::fromUtf8("\xc3\xa9")},
		{"a bad pair leaves a zero", "zz61", QString(QChar(0)) + "a"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(vexra::frontend::dialogs::browser::hex_to_string(c.input), c.expected);
	}
}

class PrivacyForm : public locale_fixture {
protected:
	plugin_resources resources;
};

TEST_F(PrivacyForm, BuiltInTextsCarryTheTermsPage)
{
	use_locale();
	vexra::frontend::dialogs::gdpr dialog(nullptr);
	EXPECT_EQ(dialog.objectName(), "GDPR");
	EXPECT_EQ(dialog.windowTitle(), "VEXRA Pro Privacy Policy Agreement");
	EXPECT_TRUE(label(&dialog, "_legal")->text().contains(vexra::build::terms_url));
	EXPECT_TRUE(label(&dialog, "_legal")->text().contains(">" + QString(vexra::build::terms_url) + "<"))
		<< "the notice shows the address itself";
	EXPECT_TRUE(label(&dialog, "_agreement1text")->text().contains(QString("\" ") + vexra::build::terms_url));
	EXPECT_EQ(button(&dialog, "_decline")->text(), "Decline");
	EXPECT_EQ(button(&dialog, "_accept")->text(), "Accept");
	EXPECT_FALSE(label(&dialog, "_logo")->pixmap(Qt::ReturnByValue).isNull()) << "the banner is compiled in";
	EXPECT_EQ(dialog.minimumSize(), QSize(320, 200));
	EXPECT_EQ(dialog.maximumSize(), QSize(640, 300));
}

// The locale's texts carry the build's terms page too, filled in when the dialog is made.
TEST_F(PrivacyForm, TranslatedTextsCarryTheTermsPage)
{
	use_locale();
	vexra::frontend::vexra_translator translator;
	QCoreApplication::installTranslator(&translator);
	{
		vexra::frontend::dialogs::gdpr dialog(nullptr);
		const QString terms = vexra::build::terms_url;
		const QString notice = label(&dialog, "_legal")->text();
		EXPECT_TRUE(notice.contains("<a href='" + terms + "'>")) << notice.toStdString();
		EXPECT_TRUE(notice.contains(">" + terms + "</span>")) << notice.toStdString();
		const QString sentence = label(&dialog, "_agreement1text")->text();
		EXPECT_TRUE(sentence.startsWith("<html><head/><body><p>I agree to the <a href='" + terms + "'>"))
			<< sentence.toStdString();
		EXPECT_FALSE(notice.contains("%1") || sentence.contains("%1"));
	}
	QCoreApplication::removeTranslator(&translator);
}

TEST_F(PrivacyForm, AcceptIsEnabledOnlyWhileChecked)
{
	use_locale();
	vexra::frontend::dialogs::gdpr dialog(nullptr);
	EXPECT_FALSE(button(&dialog, "_accept")->isEnabled());
	EXPECT_TRUE(button(&dialog, "_decline")->isEnabled());
	EXPECT_FALSE(agreement(&dialog)->isChecked());

	agreement(&dialog)->setChecked(true);
	EXPECT_TRUE(button(&dialog, "_accept")->isEnabled());
	agreement(&dialog)->setChecked(false);
	EXPECT_FALSE(button(&dialog, "_accept")->isEnabled());
	agreement(&dialog)->setTristate(true);
	agreement(&dialog)->setCheckState(Qt::PartiallyChecked);
	EXPECT_FALSE(button(&dialog, "_accept")->isEnabled());
}

TEST_F(PrivacyForm, PressingAButtonHidesFirstThenSignalsOnce)
{
	use_locale();
	for (bool accept : {true, false}) {
		SCOPED_TRACE(accept ? "accept" : "decline");
		vexra::frontend::dialogs::gdpr dialog(nullptr);
		dialog.show();
		std::vector<std::string> heard;
		QObject::connect(&dialog, &vexra::frontend::dialogs::gdpr::accepted,
				 [&] { heard.push_back(dialog.isVisible() ? "accepted while shown" : "accepted"); });
		QObject::connect(&dialog, &vexra::frontend::dialogs::gdpr::declined,
				 [&] { heard.push_back(dialog.isVisible() ? "declined while shown" : "declined"); });
		agreement(&dialog)->setChecked(true);
		(accept ? button(&dialog, "_accept") : button(&dialog, "_decline"))->pressed();
		EXPECT_EQ(heard, std::vector<std::string>{accept ? "accepted" : "declined"});
	}
}

TEST_F(PrivacyForm, ClosingTheWindowSignalsNothing)
{
	use_locale();
	vexra::frontend::dialogs::gdpr dialog(nullptr);
	dialog.show();
	EXPECT_TRUE(dialog.isModal());
	int signals_heard = 0;
	QObject::connect(&dialog, &vexra::frontend::dialogs::gdpr::accepted, [&] { ++signals_heard; });
	QObject::connect(&dialog, &vexra::frontend::dialogs::gdpr::declined, [&] { ++signals_heard; });
	QObject::connect(&dialog, &QDialog::rejected, [&] { ++signals_heard; });
	QObject::connect(&dialog, &QDialog::finished, [&] { ++signals_heard; });

	EXPECT_TRUE(dialog.close());
	EXPECT_FALSE(dialog.isVisible());
	EXPECT_FALSE(dialog.isModal());
	EXPECT_EQ(signals_heard, 0);
}

TEST_F(PrivacyForm, ALocaleWithoutTheTitleShowsTheBareKey)
{
	temporary_root data;
	std::filesystem::create_directories(data.path() / "locale");
	std::ofstream(data.path() / "locale" / "en-US.ini") << "GDPR.Accept=\"Agree\"\n";
	use_locale(data.path().string());
	vexra::frontend::vexra_translator translator;
	QCoreApplication::installTranslator(&translator);
	{
		vexra::frontend::dialogs::gdpr dialog(nullptr);
		EXPECT_EQ(dialog.windowTitle(), "GDPR.Title");
		EXPECT_EQ(button(&dialog, "_accept")->text(), "Agree");
	}
	QCoreApplication::removeTranslator(&translator);
}

namespace {
std::vector<std::string> qt_messages;

void keep_qt_message(QtMsgType, const QMessageLogContext &, const QString &message)
{
	qt_messages.push_back(message.toStdString());
}
} // namespace

// Qt connects a form's slots by name while setting it up, and warns about every slot named like
// "on_<widget>_<signal>" that matches nothing; OBS writes those warnings at every start.
TEST_F(PrivacyForm, FormsSetUpWithoutConnectByNameWarnings)
{
	use_locale();
	qt_messages.clear();
	QtMessageHandler previous = qInstallMessageHandler(keep_qt_message);
	{
		vexra::frontend::dialogs::gdpr privacy(nullptr);
		vexra::frontend::dialogs::updater update(nullptr);
	}
	qInstallMessageHandler(previous);
	for (const auto &message : qt_messages)
		EXPECT_EQ(message.find("connectSlotsByName"), std::string::npos) << message;
}
