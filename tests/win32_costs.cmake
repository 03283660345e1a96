# Read by ctest after the Windows tests are listed: the longest start first, so that the short
# ones fill in beside them (a cost only orders them).
set_tests_properties(Kelpa.OptionsLineGivesLameWhatCmdGivesIt Kelpa.FindsTheLameThatCmdFinds PROPERTIES COST 100)
