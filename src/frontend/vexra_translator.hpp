#pragma once

#include <QTranslator>

namespace vexra::frontend {

// Lets the plug-in's forms take their texts from the module's locale files: a form marks a text with
// "VEXRA::" and the locale key (as disambiguation, or as the text itself), and the rest stays Qt's.
class vexra_translator : public QTranslator {
public:
	using QTranslator::QTranslator;

	QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
			  int n = -1) const override;
};

} // namespace vexra::frontend
