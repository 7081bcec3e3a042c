#pragma once

#include <QString>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>

namespace vexra::test {

// The address of the link whose text is `text` on a page of the stand-in browser, or an empty text.
inline QString link_named(QTextBrowser *view, const QString &text)
{
	for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
		for (auto it = block.begin(); !it.atEnd(); ++it)
			if (it.fragment().text() == text && it.fragment().charFormat().isAnchor())
				return it.fragment().charFormat().anchorHref();
	return {};
}

} // namespace vexra::test
