# Read by ctest after the Windows tests are listed: the longest start first, so that the short
# ones fill in beside them (a cost only orders them).
set_tests_properties(Half/OptionsLine.GivesLameWhatCmdGivesIt/0 Half/OptionsLine.GivesLameWhatCmdGivesIt/1
	Kelpa.FindsTheLameThatCmdFinds PROPERTIES COST 100)
