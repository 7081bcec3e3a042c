#pragma once

#include <QLabel>
#include <QObject>
#include <QPushButton>

#include <gtest/gtest.h>

namespace vexra::test {

// A dialog's parts by their object names, as Qt knows them (the names the forms give them).
template<typename Part> Part *part(QObject *dialog, const char *name)
{
	Part *found = dialog->findChild<Part *>(name);
	EXPECT_NE(found, nullptr) << "no " << name;
	return found;
}

inline QLabel *label(QObject *dialog, const char *name)
{
	return part<QLabel>(dialog, name);
}

inline QPushButton *button(QObject *dialog, const char *name)
{
	return part<QPushButton>(dialog, name);
}

} // namespace vexra::test
