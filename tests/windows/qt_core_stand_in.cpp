// An empty library built as "Qt5Core.dll": under Wine it stands in for the Qt that an OBS Studio built with
// Qt 5 has loaded. Only its name matters.
extern "C" __declspec(dllexport) int vexra_stand_in()
{
	return 0;
}
