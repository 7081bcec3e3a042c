// The translations: every locale file beside en-US.ini read as libobs reads it, and compared with en-US.ini
// text by text; and the numbers the plug-in puts into its texts, written as the user's locale writes them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <QLocale>

#include <gtest/gtest.h>
#include <obs-module.h>
#include <util/text-lookup.h>

#include "frontend/obs_words.hpp"
#include "paths.hpp"
#include "support/linked_plugin.hpp"
#include "theme/install_error.hpp"

namespace fs = std::filesystem;

namespace {
const fs::path locale_folder = fs::path(vexra::test::paths::plugin_data) / "locale";
constexpr char english[] = "en-US";

// One line of a locale file: key="text", the text with the escapes libobs reads (only \n).
struct entry {
	int line = 0;
	std::string key;
	std::string raw;  // between the quotes, as written
	std::string text; // as libobs hands it out
};

struct locale_file {
	std::vector<entry> entries;
	std::vector<std::string> problems; // of the format itself, one per line at fault
	const entry *find(const std::string &key) const
	{
		auto found = std::find_if(entries.begin(), entries.end(), [&](const entry &e) { return e.key == key; });
		return found == entries.end() ? nullptr : &*found;
	}
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const std::string &text)
{
	const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
	const size_t size = text.size();
	for (size_t i = 0; i < size;) {
		const unsigned char lead = bytes[i];
		size_t length = lead < 0x80           ? 1
				: (lead >> 5) == 0x6  ? 2
				: (lead >> 4) == 0xE  ? 3
				: (lead >> 3) == 0x1E ? 4
						      : 0;
		if (length == 0 || i + length > size)
			return false;
		uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
		for (size_t k = 1; k < length; ++k) {
			if ((bytes[i + k] & 0xC0) != 0x80)
				return false;
			code = (code << 6) | (bytes[i + k] & 0x3F);
		}
		const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
		if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
			return false;
		i += length;
	}
	return true;
}

locale_file read_locale(const fs::path &path)
{
	locale_file file;
	std::ifstream in(path, std::ios::binary);
	std::string line;
	static const std::regex shape(R"re(^([A-Za-z0-9_.]+)="([^"]*)"$)re");
	for (int number = 1; std::getline(in, line); ++number) {
		const std::string where = "line " + std::to_string(number) + ": ";
		if (!valid_utf8(line)) {
			file.problems.push_back(where + "not valid UTF-8");
			continue;
		}
		if (line.empty())
			continue;
		std::smatch parts;
		if (!std::regex_match(line, parts, shape)) {
			file.problems.push_back(where + "not key=\"text\" (or a quote inside the text): " + line);
			continue;
		}
		entry e{number, parts[1], parts[2], {}};
		for (size_t i = 0; i < e.raw.size(); ++i) {
			if (e.raw[i] != '\\') {
				e.text += e.raw[i];
			} else if (i + 1 < e.raw.size() && e.raw[i + 1] == 'n') {
				e.text += '\n';
				++i;
			} else {
				file.problems.push_back(where + e.key + ": a backslash that is not \\n");
			}
		}
		if (file.find(e.key))
			file.problems.push_back(where + e.key + " a second time");
		file.entries.push_back(std::move(e));
	}
	return file;
}

// What the code fills in: Qt's and the installer's %1..%99, the window title's %s; and whatever else looks
// like a conversion, so that none is added or lost.
std::multiset<std::string> placeholders(const std::string &text)
{
	static const std::regex placeholder("%(?:[1-9][0-9]?|[A-Za-z%])");
	std::multiset<std::string> found;
	for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it)
		found.insert(it->str());
	return found;
}

struct markup {
	std::multiset<std::string> tags;  // each tag as written, attributes and all
	std::multiset<std::string> links; // the href targets
	std::vector<std::string> problems;
};

markup read_markup(const std::string &text)
{
	markup found;
	static const std::regex tag(R"re(<(/?)([A-Za-z][A-Za-z0-9]*)((?:\s+[A-Za-z-]+\s*=\s*'[^'<>]*')*)\s*(/?)>)re");
	static const std::regex href(R"re(href\s*=\s*'([^']*)')re");
	static const std::regex entity(R"re(&(?:amp|lt|gt|quot|apos|#[0-9]+|#x[0-9A-Fa-f]+);)re");
	std::vector<std::string> open;
	size_t at = 0;
	while (at < text.size()) {
		const size_t next = text.find_first_of("<>&", at);
		if (next == std::string::npos)
			break;
		std::smatch parts;
		const std::string rest = text.substr(next);
		if (text[next] == '&') {
			if (!std::regex_search(rest, parts, entity, std::regex_constants::match_continuous))
				found.problems.push_back("a bare '&' (write &amp;)");
			at = next + 1;
			continue;
		}
		if (text[next] == '>' || !std::regex_search(rest, parts, tag, std::regex_constants::match_continuous)) {
			found.problems.push_back("a stray '" + std::string(1, text[next]) + "' at " +
						 std::to_string(next));
			at = next + 1;
			continue;
		}
		const std::string whole = parts[0], name = parts[2], attributes = parts[3];
		found.tags.insert(whole);
		for (std::sregex_iterator it(attributes.begin(), attributes.end(), href), end; it != end; ++it)
			found.links.insert((*it)[1]);
		if (parts[1].length() > 0) {
			if (open.empty() || open.back() != name)
				found.problems.push_back(
					"</" + name + "> closes " +
					(open.empty() ? std::string("nothing") : "<" + open.back() + ">"));
			else
				open.pop_back();
		} else if (parts[4].length() == 0) {
			open.push_back(name);
		}
		at = next + parts[0].length();
	}
	for (const auto &name : open)
		found.problems.push_back("<" + name + "> is never closed");
	return found;
}

// Rich text (the privacy dialog's) is markup throughout; any other text is plain, and may mark its button's
// mnemonic with '&' ("&&" being an ampersand itself).
bool rich_text(const std::string &text)
{
	return !text.empty() && text.front() == '<';
}

int mnemonics(const std::string &text)
{
	int found = 0;
	for (size_t i = 0; i + 1 < text.size(); ++i) {
		if (text[i] != '&')
			continue;
		if (text[i + 1] != '&')
			++found;
		++i;
	}
	return found;
}

// A plain text as the markup check reads it: without its mnemonic marks, an ampersand itself as its entity,
// so that only a stray '&' (one at the end) is left to find.
std::string without_mnemonics(const std::string &text)
{
	std::string result;
	for (size_t i = 0; i < text.size(); ++i) {
		if (text[i] == '&' && i + 1 < text.size()) {
			if (text[++i] == '&') {
				result += "&amp;";
				continue;
			}
		}
		result += text[i];
	}
	return result;
}

std::string joined(const std::multiset<std::string> &items)
{
	std::string out;
	for (const auto &item : items)
		out += (out.empty() ? "" : " ") + item;
	return "{" + out + "}";
}

std::vector<std::string> locale_names()
{
	std::vector<std::string> names;
	for (const auto &file : fs::directory_iterator(locale_folder))
		if (file.path().extension() == ".ini")
			names.push_back(file.path().stem().string());
	std::sort(names.begin(), names.end());
	return names;
}

class LocaleFile : public ::testing::TestWithParam<std::string> {
protected:
	fs::path path() const { return locale_folder / (GetParam() + ".ini"); }
};
} // namespace

TEST_P(LocaleFile, IsReadByLibobsAsWritten)
{
	const locale_file file = read_locale(path());
	for (const auto &problem : file.problems)
		ADD_FAILURE() << problem;
	ASSERT_FALSE(file.entries.empty());

	lookup_t *lookup = text_lookup_create(path().string().c_str());
	ASSERT_NE(lookup, nullptr);
	for (const auto &e : file.entries) {
		const char *read = nullptr;
		EXPECT_TRUE(text_lookup_getstr(lookup, e.key.c_str(), &read)) << e.key;
		EXPECT_EQ(read ? std::string(read) : std::string(), e.text) << e.key;
	}
	text_lookup_destroy(lookup);
}

TEST_P(LocaleFile, HasEnglishsTextsWithTheirPlaceholdersAndMarkup)
{
	const locale_file source = read_locale(locale_folder / (std::string(english) + ".ini"));
	const locale_file file = read_locale(path());

	for (const auto &e : source.entries)
		EXPECT_NE(file.find(e.key), nullptr) << "missing: " << e.key;
	for (const auto &e : file.entries) {
		SCOPED_TRACE(e.key);
		const entry *original = source.find(e.key);
		if (!original) {
			ADD_FAILURE() << "not in " << english << ".ini";
			continue;
		}
		EXPECT_FALSE(e.text.empty());
		EXPECT_EQ(joined(placeholders(e.text)), joined(placeholders(original->text))) << e.raw;

		const bool rich = rich_text(original->text);
		if (!rich)
			EXPECT_EQ(mnemonics(e.text), mnemonics(original->text))
				<< "a mnemonic where English has one: " << e.raw;
		const markup expected = read_markup(rich ? original->text : without_mnemonics(original->text));
		const markup translated = read_markup(rich ? e.text : without_mnemonics(e.text));
		for (const auto &problem : translated.problems)
			ADD_FAILURE() << problem << " in " << e.raw;
		EXPECT_EQ(joined(translated.tags), joined(expected.tags));
		EXPECT_EQ(joined(translated.links), joined(expected.links));
	}
}

namespace {
// How each language writes a name inside a sentence, and a list of names: the quotes its own sentences put
// around the theme's name, the separator its lists use. A new language says how it writes them here.
struct typography {
	const char *locale;
	const char *quoted;
	const char *separator;
};
const typography typographies[] = {
	{"de-DE", "„%1“", ", "}, {"en-US", "'%1'", ", "},
	{"es-ES", "«%1»", ", "}, {"fr-FR", "«\u00A0%1\u00A0»", ", "},
	{"it-IT", "“%1”", ", "}, {"ja-JP", "「%1」", "、"},
	{"ko-KR", "‘%1’", ", "}, {"pl-PL", "„%1”", ", "},
	{"pt-BR", "“%1”", ", "}, {"ru-RU", "«%1»", ", "},
	{"tr-TR", "“%1”", ", "}, {"uk-UA", "«%1»", ", "},
	{"zh-CN", "“%1”", "、"}, {"zh-TW", "「%1」", "、"},
};

std::string text_of(const locale_file &file, const char *key)
{
	const entry *found = file.find(key);
	return found ? found->text : "(missing " + std::string(key) + ")";
}
} // namespace

// The scene collections listed in a sentence look like the theme's own name in it.
TEST_P(LocaleFile, ListsNamesWithTheLanguagesQuotesAndSeparator)
{
	const auto own = std::find_if(std::begin(typographies), std::end(typographies),
				      [&](const typography &t) { return t.locale == GetParam(); });
	ASSERT_NE(own, std::end(typographies)) << "no typography for " << GetParam();
	const locale_file file = read_locale(path());
	EXPECT_EQ(text_of(file, "InstalledThemes.UsedBy.Name"), own->quoted);
	EXPECT_EQ(text_of(file, "InstalledThemes.UsedBy.Separator"), own->separator);
	EXPECT_NE(text_of(file, "InstalledThemes.Details.Used").find(own->quoted), std::string::npos)
		<< "the sentence quotes the theme's name otherwise: " << text_of(file, "InstalledThemes.Details.Used");
}

// Where OBS does not name its own menu, the plug-in's words are the ones the user's OBS shows: OBS's
// locale file for the language over its en-US.ini, as OBS reads them, without the mnemonic.
TEST_P(LocaleFile, NamesObsMenusAsObsShowsThem)
{
	const fs::path obs_folder = vexra::test::paths::obs_locale;
	lookup_t *obs = text_lookup_create((obs_folder / "en-US.ini").string().c_str());
	ASSERT_NE(obs, nullptr) << obs_folder;
	ASSERT_TRUE(text_lookup_add(obs, (obs_folder / (GetParam() + ".ini")).string().c_str()) ||
		    GetParam() == english)
		<< "OBS has no " << GetParam() << ".ini";
	const locale_file file = read_locale(path());
	const struct {
		const char *obs_key;
		const char *own_key;
	} words[] = {{"Basic.MainMenu.SceneCollection", "OBS.Menu.SceneCollection"},
		     {"Remove", "OBS.Menu.SceneCollection.Remove"}};
	for (const auto &word : words) {
		const char *shown = nullptr;
		ASSERT_TRUE(text_lookup_getstr(obs, word.obs_key, &shown)) << word.obs_key;
		EXPECT_EQ(text_of(file, word.own_key),
			  vexra::frontend::obs_words::without_mnemonic(QString::fromUtf8(shown)).toStdString())
			<< word.own_key;
	}
	text_lookup_destroy(obs);
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleFile, ::testing::ValuesIn(locale_names()),
			 [](const ::testing::TestParamInfo<std::string> &info) {
				 std::string name = info.param;
				 std::replace(name.begin(), name.end(), '-', '_');
				 return name;
			 });

// The checks themselves, on texts with the faults a translation can have.
TEST(LocaleChecks, FindMarkupAndPlaceholderFaults)
{
	const std::string link = "<a href='%1'><span style=' text-decoration: underline;'>%1</span></a>";
	EXPECT_TRUE(read_markup("<html><head/><body><p>" + link + " &amp; more</p></body></html>").problems.empty());
	const struct {
		const char *name;
		std::string text;
	} faults[] = {
		{"unclosed", "<p>text"},
		{"crossed", "<p><span>text</p></span>"},
		{"bare ampersand", "<p>Terms & Policy</p>"},
		{"stray bracket", "<p>1 > 0</p>"},
		{"double-quoted attribute", "<p><a href=\"x\">x</a></p>"},
	};
	for (const auto &fault : faults)
		EXPECT_FALSE(read_markup(fault.text).problems.empty()) << fault.name;
	EXPECT_NE(read_markup("<a href='%1'>x</a>").links, read_markup("<a href='https://elsewhere'>x</a>").links);
	EXPECT_EQ(joined(placeholders("%1 of %2, 50%x100%, '%s'")), "{%1 %2 %s %x}");
	EXPECT_EQ(mnemonics("&Install"), 1);
	EXPECT_EQ(mnemonics("\xE5\xAE\x89\xE8\xA3\x85(&I)"), 1);
	EXPECT_EQ(mnemonics("Tom && Jerry"), 0);
	EXPECT_EQ(mnemonics("&Save && &Quit"), 2);
	EXPECT_FALSE(read_markup(without_mnemonics("Install &")).problems.empty()) << "a stray '&' at the end";
	EXPECT_TRUE(read_markup(without_mnemonics("&Tom && Jerry")).problems.empty());
	EXPECT_FALSE(valid_utf8("\xC0\xAF")) << "overlong";
	EXPECT_FALSE(valid_utf8("\xED\xA0\x80")) << "surrogate";
	EXPECT_FALSE(valid_utf8("\xE2\x82")) << "cut short";
	EXPECT_TRUE(valid_utf8("\xE2\x80\xA6 \xF0\x9F\x8E\xA5"));
}

// A count in Polish, Russian or Ukrainian takes one of three forms of its noun by the number ("2 pliki",
// "5 plików"): the texts put the number where no such noun follows it ("%1 B", "файлів: %1").
TEST(LocaleChecks, CountsNeedNoPluralForm)
{
	const struct {
		const char *locale;
		const char *nouns;
	} languages[] = {
		{"pl-PL", "bajt|plik|sekund|minut"},
		{"ru-RU", "байт|файл|секунд|минут"},
		{"uk-UA", "байт|файл|секунд|хвилин"},
	};
	for (const auto &language : languages) {
		const std::regex counted(std::string("%[1-9][0-9]?\\s+(") + language.nouns + ")");
		for (const auto &e : read_locale(locale_folder / (std::string(language.locale) + ".ini")).entries)
			EXPECT_FALSE(std::regex_search(e.text, counted))
				<< language.locale << " " << e.key << ": " << e.raw;
	}
}

// As OBS's menus and buttons show their texts: the mnemonic's "&" goes, and so does the letter in
// parentheses that East Asian and some other translations add.
TEST(LocaleChecks, ObsWordsLoseTheirMnemonic)
{
	const struct {
		const char *text;
		const char *shown;
	} cases[] = {
		{"&Scene Collection", "Scene Collection"},
		{"Colección de E&scenas", "Colección de Escenas"},
		{"シーンコレクション(&S)", "シーンコレクション"},
		{"Коллекция сцен (&S)", "Коллекция сцен"},
		{"Pokaż pliki dziennika (&s)", "Pokaż pliki dziennika"},
		{"Rock && Roll", "Rock & Roll"},
		{"Remove", "Remove"},
		{"Trailing &", "Trailing "},
		{"", ""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(vexra::frontend::obs_words::without_mnemonic(QString::fromUtf8(c.text)).toStdString(),
			  c.shown)
			<< c.text;
}

namespace {
// The plug-in's own texts in `locale`, with Qt's default locale set as OBS sets it.
class Numbers : public ::testing::Test {
protected:
	void use(const char *locale)
	{
		obs_module_set_locale(locale);
		QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
	}
	void TearDown() override { QLocale::setDefault(previous); }

	QLocale previous;
	vexra::test::temporary_root root;
	vexra::test::linked_plugin plugin{root.path()};
};

std::string filled(const char *key, const std::vector<std::string> &values)
{
	std::string text = obs_module_text(key);
	for (size_t i = 0; i < values.size(); ++i)
		text.replace(text.find("%" + std::to_string(i + 1)), 2, values[i]);
	return text;
}
} // namespace

TEST_F(Numbers, SizesAndCountsAreWrittenTheUsersWay)
{
	const struct {
		const char *locale;
		const char *separator; // of thousands
	} cases[] = {{"en-US", ","}, {"de-DE", "."}, {"pt-BR", "."}, {"ja-JP", ","}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.locale);
		use(c.locale);
		const std::string up = std::string("4") + c.separator + "363",
				  down = std::string("4") + c.separator + "362";
		const auto error = vexra::theme::no_room_error(4362076160u, 999999999u, root.path());
		EXPECT_EQ(error.user_text(), filled("ThemeInstaller.Error.DiskSpace", {up, "999"}));
		EXPECT_EQ(vexra::theme::megabytes_down(4362999999u), down);
		EXPECT_EQ(vexra::theme::shown_number(4363), up);
		EXPECT_EQ(std::string(error.what()), "Not enough free disk space in '" + root.path().string() +
							     "': 4362076160 bytes needed, 999999999 bytes free.")
			<< "the log stays in English, in bytes";
	}
}
