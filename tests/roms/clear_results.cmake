# Empties the folder of ROM outcome files before a run of the suite.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
