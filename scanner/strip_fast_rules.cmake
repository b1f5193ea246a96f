# Writes OUT: the rule table IN without its fast-path lines, under its own
# prefix and table name, so that both tables can be linked into one program.
file(READ ${IN} rules)
string(REGEX REPLACE "\n[^\n]*/\\* fast path \\*/[^\n]*" "" rules "${rules}")
string(REPLACE "prefix=\"pelmo_rules_\"" "prefix=\"pelmo_plain_\"" rules "${rules}")
string(REPLACE "const RuleTable kRuleTable =" "const RuleTable kPlainRuleTable =" rules "${rules}")
file(WRITE ${OUT} "${rules}")
