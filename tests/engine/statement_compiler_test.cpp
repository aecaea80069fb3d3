/*
 * Runs short source texts through the statement compiler and compares its reports, the label and
 * variable trees, the program counter and the state of conditionals with what is expected. Pass
 * runs a text as one assembly pass; a second Pass without Fresh keeps the names of the first,
 * which is how forward references and phase errors are tested. Tests that look at the parser after
 * a single line use Statement, or StartPass, OpenSource and CompileLine in that order. Each text
 * is opened as a macro, so its second line is located at MetaM0L2.
 */
#include <string>
#include <vector>

#include "engine/compile_fixture.h"

namespace kl::test {
namespace {

using StatementCompiler = CompileTest;

// ---- Labels ----

TEST_F(StatementCompiler, LabelTakesTheProgramCounterAsTwoBytes) {
  struct Case {
    const char16_t* src;
    const char* value;
  };
  // Values are shown low byte first, so $1234 reads "34 12". $FFFF is the last address that fits;
  // $10000 leaves the label without a value and is not cut down to "00 00".
  const Case cases[] = {
      {u"* = $1234\nhere", "34 12"},
      {u"here", "Null"},              // no address yet
      {u"* = $10000\nhere", "Null"},  // does not fit the 6502's two bytes
      {u"* = $FFFF\nhere", "FF FF"},
      {u"* = 0\nhere NOP", "00 00"},                 // label followed by an operation
      {u"start = $1234\n* = start\nhere", "34 12"},  // a lone name is read through its value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.src));
    // Without this the next Pass would count as a further pass over the same names, and "here"
    // would carry its value from case to case.
    Fresh();
    Pass(c.src);
    EXPECT_EQ(ValueOf(u"Labels", u"here"), c.value);
  }
}

TEST_F(StatementCompiler, ProgramCounterAssignment) {
  Pass(u"* = $1000");
  EXPECT_EQ(Shown(segment->NowPC()), "4096");
  EXPECT_EQ(Info(), "");
}

TEST_F(StatementCompiler, UnknownProgramCounterIsNoAddress) {
  // While the address is unknown "*" reads as a count of two unknown bytes:
  // assigning it leaves the program counter unknown, never at address 2.
  Pass(u"* = $1000\n* = nowhere\n* = *\nhere");
  // "nowhere" has no value, so the second line discards $1000, and the third must not bring back
  // any number.
  EXPECT_TRUE(segment->NowPC().IsNull());
  EXPECT_EQ(ValueOf(u"Labels", u"here"), "Null");

  // The first assignment of a pass positions the segment at its own start instead.
  Fresh();
  Pass(u"* = *\nhere");
  EXPECT_EQ(ValueOf(u"Labels", u"here"), "00 00");
}

TEST_F(StatementCompiler, StarWithoutEqualsChangesNothing) {
  Pass(u"* = $1000\n*");
  EXPECT_EQ(Shown(segment->NowPC()), "4096");
}

TEST_F(StatementCompiler, DuplicateLabelKeepsTheFirstDefinition) {
  Pass(u"* = $1000\ndup\n* = $2000\ndup");
  EXPECT_EQ(Info(),
            "Shame: Not assigning label 'dup' because already defined (MetaM0L2)\r\n"
            "( at MetaM0L4 )\r\n");
  EXPECT_EQ(ValueOf(u"Labels", u"dup"), "00 10");
}

TEST_F(StatementCompiler, LabelsOfTheTestTextAreDefinedAgainEveryPass) {
  const Text src = u"* = $1000\nstart\n#if later\n#endif\nlater";
  Pass(src);
  EXPECT_EQ(gParser->ForwardRefs, 0);
  // The #if counts "later" as a forward reference; its definition takes that count back to 0 and
  // adds a phase error in its place.
  EXPECT_EQ(gParser->PhaseErrors, 1);  // "later" was used before its first definition
  // This pass starts with the names of the last one. "later" already has $1000 when #if reads it
  // and gets $1000 again, so nothing is counted, and meeting "start" once more is no duplicate.
  Pass(src);
  EXPECT_EQ(Info(), "");
  EXPECT_EQ(gParser->ForwardRefs, 0);
  EXPECT_EQ(gParser->PhaseErrors, 0);
  EXPECT_EQ(U8(RootItem(u"Labels", u"start")->DefLocation), "MetaM0L2");
  EXPECT_EQ(ValueOf(u"Labels", u"later"), "00 10");
}

TEST_F(StatementCompiler, ChangedAddressIsAPhaseErrorInTheNextPass) {
  Pass(u"#if later\n#endif\n* = $1000\nlater");
  // Here #if reads $1000 from the pass before, so there is no forward reference. The definition
  // then gives $2000, and that difference is the one phase error.
  Pass(u"#if later\n#endif\n* = $2000\nlater");
  EXPECT_EQ(gParser->ForwardRefs, 0);
  EXPECT_EQ(gParser->PhaseErrors, 1);
  EXPECT_EQ(ValueOf(u"Labels", u"later"), "00 20");
}

TEST_F(StatementCompiler, ForwardReferenceStaysCountedWhenNeverDefined) {
  Pass(u"#if nowhere\n#endif\n#if nowhere\n#endif");
  // Two uses of the same undefined name count once: the number is of names, not of uses.
  EXPECT_EQ(gParser->ForwardRefs, 1);
}

// ---- Variables through "=" ----

TEST_F(StatementCompiler, LabelOnAssignmentBecomesAVariable) {
  // The second statement reads the first variable through its value.
  Pass(u"V = $1234\nW = V");
  EXPECT_EQ(ValueOf(u"Variables", u"V"), "34 12");
  EXPECT_EQ(ValueOf(u"Variables", u"W"), "34 12");
  // "absent" means that the tree has no such entry, while "Null" is an entry without a value. A
  // name must not stay behind in Labels once it is a variable.
  EXPECT_EQ(ValueOf(u"Labels", u"V"), "absent");
  EXPECT_EQ(U8(RootItem(u"Variables", u"V")->DefLocation), "MetaM0L1");
  EXPECT_EQ(Info(), "");
}

TEST_F(StatementCompiler, VariableAssignedTwiceInAPass) {
  Pass(u"V = 1\nV = 2");
  EXPECT_EQ(ValueOf(u"Variables", u"V"), "02");
  // DefValue keeps the first value of the pass, 01, while the variable moves on to 02. If the next
  // pass took 02 as its measure, its own V = 1 would look like a phase error.
  EXPECT_EQ(Shown(RootItem(u"Variables", u"V")->DefValue), "01");
  EXPECT_EQ(Info(), "");
  // The next pass compares its first assignment with the value carried over.
  Pass(u"#if V\n#endif\nV = 1\nV = 2");
  EXPECT_EQ(gParser->PhaseErrors, 0);
  EXPECT_EQ(gParser->ForwardRefs, 0);
}

TEST_F(StatementCompiler, UsedLabelTurnedIntoAVariable) {
  Pass(u"#if V\n#endif\nV = 5");
  // Reading V in the #if made it a label without a value. The assignment must take it out of
  // Labels, or the name would stand in both trees.
  EXPECT_EQ(ValueOf(u"Labels", u"V"), "absent");
  EXPECT_EQ(ValueOf(u"Variables", u"V"), "05");
  EXPECT_EQ(gParser->ForwardRefs, 0);
  EXPECT_EQ(gParser->PhaseErrors, 1);
}

TEST_F(StatementCompiler, AssignmentWithoutAName) {
  Statement(u"= 5");
  // The expression stays unread, so the statement compiler reports it too.
  EXPECT_EQ(Info(),
            "Shame: Missing identifier for =\r\n( at MetaM0L1 )\r\n"
            "Warning: After instruction \"=\", Expecting scope begin/end or comment or multi-statement,\r\n"
            "but found: 5\r\n( at MetaM0L1 )\r\n");
  EXPECT_EQ(gParser->BadLine, True);
}

TEST_F(StatementCompiler, AssignmentToANameDefinedElsewhere) {
  struct Case {
    std::int32_t labelAsVariable;
    const char16_t* src;
    const char* info;
    const char* label;  // the value of "lab" afterwards
  };
  // With -1 the assignment is refused and "lab" keeps its Null, as no address was set. With 0 it
  // is only a warning: 05 is written, but into the label, and no variable is made. "High" belongs
  // to the Functions, so it can be neither assigned nor defined as a label.
  const Case cases[] = {
      {-1, u"lab\nlab = 5", "Shame: Assigning value to label is forbidden\r\n( at MetaM0L2 )\r\n", "Null"},
      {0, u"lab\nlab = 5", "Warning: Assigning value to Label!\r\n( at MetaM0L2 )\r\n", "05"},
      {-1, u"High = 5", "Shame: Can't assign to non label / variable 'High'\r\n( at MetaM0L1 )\r\n",
       "absent"},
      {-1, u"High",
       "Shame: Not assigning label 'High' because already defined as Functions\r\n( at MetaM0L1 )\r\n",
       "absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.src));
    Fresh();
    gFlavor->LabelAsVariable->SetValue(Datum::Integer(static_cast<Int16>(c.labelAsVariable)));
    Pass(c.src);
    EXPECT_EQ(Info(), c.info);
    EXPECT_EQ(ValueOf(u"Variables", u"lab"), "absent");
    EXPECT_EQ(ValueOf(u"Variables", u"High"), "absent");
    EXPECT_EQ(ValueOf(u"Labels", u"lab"), c.label);
  }
}

TEST_F(StatementCompiler, VariableInAnInnerScopeKeepsTheTreesInStep) {
  // "V" was made at the root by its use; assigning it inside "s" moves it to
  // the variables and must leave the variables' current scope at " s".
  Pass(u"#if V\n#endif\ns {\nV = 5\n}");
  EXPECT_EQ(Info(), "");
  EXPECT_EQ(ValueOf(u"Variables", u"V"), "05");
  EXPECT_EQ(Tree(u"Variables")->scope(), Tree(u"Variables")->root);
  EXPECT_EQ(Tree(u"Labels")->scope(), Tree(u"Labels")->root);
}

// ---- Layout ----

TEST_F(StatementCompiler, LayoutReports) {
  struct Case {
    const char16_t* src;
    const char* info;
  };
  // The first two cases are reports about layout, not refusals. The #if still runs, since its
  // #endif brings no report of a missing IF.
  const Case cases[] = {
      {u"lab#if 1\n#endif", "Warning: Whitespace before instruction is required\r\n( at MetaM0L1 )\r\n"},
      {u"#if(1)\n#endif", "Shame: Whitespace before parameter is required\r\n( at MetaM0L1 )\r\n"},
      {u"lab #if 1\n#endif", ""},
      {u"#if (1)\n#endif", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.src));
    Fresh();
    Pass(c.src);
    EXPECT_EQ(Info(), c.info);
  }
}

TEST_F(StatementCompiler, UnexpectedTextIsReportedAndTheLineDropped) {
  struct Case {
    const char16_t* src;
    const char* info;
  };
  // The list of what was expected shrinks as the statement is read: at the start a name or an
  // operation may come, after a label no further name, after an operation no further operation,
  // and after a scope mark just a comment or the next statement.
  const Case cases[] = {
      {u".EQU 5",
       "Warning: After instruction \".EQU\", Expecting scope begin/end or comment or multi-statement,\r\n"
       "but found: 5\r\n( at MetaM0L1 )\r\n"},
      {u"lab junk",
       "Warning: Expecting directive/macro/psudo-op/structure or \r\n"
       "scope begin/end or comment or multi-statement,\r\n"
       "but found: junk\r\n( at MetaM0L1 )\r\n"},
      {u"+5",
       "Warning: Expecting identifier/command or directive/macro/psudo-op/structure or \r\n"
       "scope begin/end or comment or multi-statement,\r\n"
       "but found: +5\r\n( at MetaM0L1 )\r\n"},
      {u"lab { junk\n}",
       "Warning: Expecting comment or multi-statement,\r\n"
       "but found: junk\r\n( at MetaM0L1 )\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.src));
    Fresh();
    Statement(c.src);
    EXPECT_EQ(Info(), c.info);
    EXPECT_EQ(gParser->BadLine, True);
  }
}

TEST_F(StatementCompiler, UnknownDirectiveLeavesItsLabelUnassigned) {
  Statement(u"lab .EQU 5");
  // The directive is found but has no action, and the message names Assign_Label, not .EQU as
  // written. The label in front must not be made from the current address either.
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{"Unknown command/directive: Assign_Label"});
  EXPECT_EQ(ValueOf(u"Labels", u"lab"), "absent");
}

TEST_F(StatementCompiler, EmptyLine) {
  StartPass();
  // The opened text is not what gets compiled; it gives the report a location.
  OpenSource(u"x");
  Text empty;
  gParser->CompileLine(empty);
  EXPECT_EQ(Info(), "Shame: Got empty line\r\n( at MetaM0L1 )\r\n");
  // -1 says that no further statement follows on the line.
  EXPECT_EQ(gParser->EndIndex, -1);
}

// ---- Statement separator ----

TEST_F(StatementCompiler, SeparatorEndsTheStatement) {
  StartPass();
  Text line = OpenSource(u"NOP : NOP");
  gParser->CompileLine(line);
  // EndIndex counts from 1 and points just behind the colon. The colon is character 5, so the rest
  // starts at 6, which is substr(5) counted from 0 and keeps its blank.
  EXPECT_EQ(gParser->EndIndex, 6);
  EXPECT_EQ(U8(line.substr(5)), " NOP");
}

TEST_F(StatementCompiler, NextStatementIsLocatedAtItsColumn) {
  Pass(u"a : b");
  EXPECT_EQ(Info(), "");
  EXPECT_EQ(U8(RootItem(u"Labels", u"a")->DefLocation), "MetaM0L1");
  // K4 is the place just behind the colon in column 3, not the column of "b" itself, which is 5.
  // The first statement of a line gets no K part.
  EXPECT_EQ(U8(RootItem(u"Labels", u"b")->DefLocation), "MetaM0L1K4");
}

TEST_F(StatementCompiler, CommentEndsTheStatement) {
  Pass(u"lab ; a label");
  EXPECT_EQ(Info(), "");
  // No address was set, so the label has no value; the check is that it exists at all.
  EXPECT_NE(ValueOf(u"Labels", u"lab"), "absent");
}

// ---- Scopes ----

TEST_F(StatementCompiler, ScopeIsNamedAfterTheLabel) {
  Pass(u"outer {\ninside\n}\nafter");
  EXPECT_EQ(Info(), "");
  const ScopeNodeRef outer = Tree(u"Labels")->root->Child(u"outer");
  ASSERT_TRUE(outer);
  EXPECT_TRUE(outer->List()->Item(u"inside"));
  // ValueOf looks at the root scope, so a name defined inside "outer" is not seen there.
  EXPECT_EQ(ValueOf(u"Labels", u"inside"), "absent");
  EXPECT_NE(ValueOf(u"Labels", u"after"), "absent");
  // Both trees open the scope together, even with no variable in it. If they did not, a later
  // closing brace would leave them at different depths.
  EXPECT_TRUE(Tree(u"Variables")->root->Child(u"outer"));
}

TEST_F(StatementCompiler, ScopeIsNamedAfterALabelAloneOnTheLineBefore) {
  Pass(u"name\n{\ninside\n}");
  const ScopeNodeRef scope = Tree(u"Labels")->root->Child(u"name");
  ASSERT_TRUE(scope);
  EXPECT_TRUE(scope->List()->Item(u"inside"));
}

TEST_F(StatementCompiler, ScopeWithoutALabelIsNamedAfterItsLocation) {
  Pass(u"{\ninside\n}");
  const ScopeNodeRef scope = Tree(u"Labels")->root->Child(u"MetaM0L1");
  ASSERT_TRUE(scope);
  EXPECT_TRUE(scope->List()->Item(u"inside"));
}

TEST_F(StatementCompiler, OperationClearsTheNameForTheNextScope) {
  Pass(u"name\n#if 1\n#endif\n{\n}");
  EXPECT_FALSE(Tree(u"Labels")->root->Child(u"name"));
  EXPECT_TRUE(Tree(u"Labels")->root->Child(u"MetaM0L4"));
}

TEST_F(StatementCompiler, EndAndBeginRenewTheScope) {
  Pass(u"s {\na\n} {\nb\n}");
  EXPECT_EQ(Info(), "");
  const ScopeNodeRef root = Tree(u"Labels")->root;
  ASSERT_TRUE(root->Child(u"s"));
  EXPECT_TRUE(root->Child(u"s")->List()->Item(u"a"));
  ASSERT_TRUE(root->Child(u"MetaM0L3"));
  EXPECT_TRUE(root->Child(u"MetaM0L3")->List()->Item(u"b"));
  EXPECT_EQ(Tree(u"Labels")->scope(), root);
  EXPECT_EQ(Tree(u"Variables")->scope(), Tree(u"Variables")->root);
}

TEST_F(StatementCompiler, ClosingAtTheRootIsRefused) {
  Pass(u"}");
  EXPECT_EQ(Info(), "Error: Can't close/redo label scope -- at root now\r\n( at MetaM0L1 )\r\n");
  EXPECT_EQ(Tree(u"Labels")->scope(), Tree(u"Labels")->root);
}

TEST_F(StatementCompiler, ScopesNestAtMost1024Deep) {
  Text src;
  for (int i = 0; i < 1025; ++i) src += u"{\n";
  Pass(src);
  EXPECT_EQ(Info(), "Error: Can't open label scope -- nested deeper than 1024\r\n( at MetaM0L401 )\r\n");
  std::int32_t depth = 0;
  // Counts the steps from the current scope up to the root, so the root itself is not one of the
  // 1024.
  for (ScopeNodeRef s = Tree(u"Labels")->scope(); s->Parent(); s = s->Parent()) ++depth;
  EXPECT_EQ(depth, 1024);
}

TEST_F(StatementCompiler, UndefinedNameMovesOutOfItsScope) {
  Pass(u"* = $1000\ns {\n#if later\n#endif\n}\nlater");
  EXPECT_EQ(Info(), "");
  // The use inside "s" and the definition after it must end up as one entry, at the root. That
  // also settles the forward reference, so the count below is 0.
  EXPECT_FALSE(Tree(u"Labels")->root->Child(u"s")->List()->Item(u"later"));
  EXPECT_EQ(ValueOf(u"Labels", u"later"), "00 10");
  EXPECT_EQ(gParser->ForwardRefs, 0);
}

// ---- Flavor settings ----

TEST_F(StatementCompiler, LineNumberRules) {
  struct Case {
    std::int32_t use;
    std::int32_t validate;
    std::int32_t blank;
    const char16_t* src;
    const char* info;
  };
  // For Use, -1 forbids a line number, 0 leaves it open and 1 demands one. Validate at -1 wants
  // numbers that rise strictly, so 10 after 10 is reported while 20 after 10 is not.
  const Case cases[] = {
      {0, 0, 0, u"10 lab", ""},
      {-1, 0, 0, u"10 lab", "Shame: Line number forbidden by flavor\r\n( at MetaM0L1 )\r\n"},
      {1, 0, 0, u"lab", "Shame: Line number required by flavor\r\n( at MetaM0L1 )\r\n"},
      {1, 0, 0, u"10 lab", ""},
      {0, -1, 0, u"10 a\n20 b", ""},
      {0, -1, 0, u"10 a\n10 b", "Shame: Line number 10 not greater than 10\r\n( at MetaM0L2 )\r\n"},
      {0, 0, -1, u"10", "Shame: Blank line forbidden\r\n( at MetaM0L1 )\r\n"},
      {0, 0, 1, u"10", "Shame: Blank line required\r\n( at MetaM0L1 )\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.src));
    Fresh();
    Set(gFlavor->LineNumber, u"Use", c.use);
    Set(gFlavor->LineNumber, u"Validate", c.validate);
    gFlavor->BlankLine->SetValue(Datum::Integer(static_cast<Int16>(c.blank)));
    Pass(c.src);
    EXPECT_EQ(Info(), c.info);
  }
}

// A setting whose entry is replaced (it moves to the end of its list) or
// whose list gains entries is read anew at the next statement.
TEST_F(StatementCompiler, SettingsAreReadAsTheyStandAtEachStatement) {
  Set(gFlavor->LineNumber, u"Use", -1);
  Pass(u"10 lab");
  EXPECT_EQ(Info(), "Shame: Line number forbidden by flavor\r\n( at MetaM0L1 )\r\n");
  Fresh();
  gFlavor->LineNumber->SetMetaPtr(u"Use", MetaData::Box(Datum::Integer(1)));
  Pass(u"lab");
  EXPECT_EQ(Info(), "Shame: Line number required by flavor\r\n( at MetaM0L1 )\r\n");
  Fresh();
  gFlavor->LineNumber->SetMetaPtr(u"Validate", MetaData::Box(Datum::Integer(0)));
  Set(gFlavor->LineNumber, u"Use", 0);
  Pass(u"lab");
  EXPECT_EQ(Info(), "");
}

TEST_F(StatementCompiler, LineNumberIsNoPartOfTheStatement) {
  // A number beyond 32 bits is kept as the greatest one.
  const std::pair<const char16_t*, std::int32_t> cases[] = {{u"10 lab", 10},
                                                            {u"99999999999 lab", 2147483647}};
  for (const auto& [src, kept] : cases) {
    SCOPED_TRACE(U8(src));
    Fresh();
    StartPass();
    Text line = OpenSource(src);
    gParser->CompileLine(line);
    EXPECT_EQ(gState->source->ActSource->SourceLineNum, kept);
    // The location counts the lines of the text, so it is L1 whatever number is written in front
    // of the label.
    EXPECT_EQ(U8(RootItem(u"Labels", u"lab")->DefLocation), "MetaM0L1");
    EXPECT_EQ(Info(), "");
  }
}

TEST_F(StatementCompiler, OperationRequiredInColumnOne) {
  Set(gFlavor->Operation, u"Column1", 1);
  Pass(u"lab\n #if 1\n#endif");
  // "lab" is first tried as an operation because it stands in column 1. As none has that name, it
  // is taken as an identifier and the label is still made. These two texts are messages of the
  // platform and do not appear in Info.
  EXPECT_EQ(platform.Texts(), (std::vector<std::string>{
                                  "Instruction in column 1 required (will test for identifier)",
                                  "...found identifier: lab",
                              }));
  EXPECT_EQ(Info(), "Error: Instruction in column 1 required\r\n( at MetaM0L2 )\r\n");
  EXPECT_NE(ValueOf(u"Labels", u"lab"), "absent");
}

TEST_F(StatementCompiler, OperationForbiddenInColumnOne) {
  // "*" cannot be a label either: after both attempts the statement goes on
  // with the operation, behind its name.
  Set(gFlavor->Operation, u"Column1", -1);
  Pass(u"* = $1000");
  EXPECT_EQ(
      Info(),
      "Warning: Instruction in column 1 forbidden; trying to use as identifier...\r\n( at MetaM0L1 )\r\n"
      "Warning: ...instruction name not valid as identifier; using instruction: *\r\n( at MetaM0L1 )\r\n");
  EXPECT_EQ(Shown(segment->NowPC()), "4096");
}

TEST_F(StatementCompiler, NameInColumnOneIsLookedUpAsAnOperationFirst) {
  struct Case {
    const char16_t* src;
    const char* instType;  // "" where no operation is found
    const char16_t* label;
    bool labelMade;
  };
  // Operations are found in either letter case, and the whole name must match: LDAX is a label
  // although it begins with LDA. Where the first name is an operation no label is made; where it
  // is not, as in "gx NOP", the operation is looked for behind it.
  const Case cases[] = {
      {u"NOP", "Mnemonics", u"NOP", false},
      {u"nop", "Mnemonics", u"nop", false},
      {u"N", "", u"N", true},  // a name of one character
      {u"LDAX", "", u"LDAX", true},
      {u"gx NOP", "Mnemonics", u"gx", true},
      {u"lx NOP", "Mnemonics", u"lx", true},
      {u".BYTE 1", "PsudoOps", u".BYTE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.src));
    Fresh();
    Statement(c.src);
    EXPECT_EQ(U8(gParser->InstType), c.instType);
    EXPECT_EQ(ValueOf(u"Labels", c.label) != "absent", c.labelMade);
  }
}

TEST_F(StatementCompiler, OperationDefinedAfterAUseInColumnOneIsFound) {
  // The look-up in column 1 is left out where it can only miss; what it
  // could find is read again once the names change.
  Define(u"Macros", u"GY", Datum::Null());
  // No operation is called GX yet, although GY comes close, so the name turns into a label.
  Statement(u"GX");
  EXPECT_EQ(U8(gParser->InstType), "");
  EXPECT_NE(ValueOf(u"Labels", u"GX"), "absent");
  // GX is now both a label and a macro. The second statement must find the macro, so an earlier
  // miss may not be remembered past this definition.
  Define(u"Macros", u"GX", Datum::Null());
  Statement(u"GX");
  EXPECT_EQ(U8(gParser->InstType), "Macros");
  // A plain symbol in the Macros tree has no role to run.
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{"Unknown psudo-operation: "});
}

TEST_F(StatementCompiler, LabelsBecomeVariablesWhenTheFlavorSaysSo) {
  // The settings -1 and 0 are covered where a value is assigned to a label; 1 sends even a plain
  // label to the variables.
  gFlavor->LabelAsVariable->SetValue(Datum::Integer(1));
  Pass(u"* = $1000\nlab");
  EXPECT_EQ(ValueOf(u"Variables", u"lab"), "00 10");
  EXPECT_EQ(ValueOf(u"Labels", u"lab"), "absent");
}

TEST_F(StatementCompiler, LabelOnADefinedVariable) {
  struct Case {
    std::int32_t variableAsLabel;
    const char* info;
    const char* value;
  };
  // V is 1 and then stands as a label at $1000. With 0 it quietly takes the address, with 1 it is
  // reported but takes it too, and with -1 it is reported and keeps 01.
  const Case cases[] = {
      {0, "", "00 10"},
      {1,
       "Shame: Flavor conflict: 'V' already defined as variable; current flavor requires label.\r\n"
       "( at MetaM0L3 )\r\n",
       "00 10"},
      {-1, "Warning: Not assigning label 'V' because already defined as variable\r\n( at MetaM0L3 )\r\n",
       "01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variableAsLabel);
    Fresh();
    gFlavor->VariableAsLabel->SetValue(Datum::Integer(static_cast<Int16>(c.variableAsLabel)));
    Pass(u"V = 1\n* = $1000\nV");
    EXPECT_EQ(Info(), c.info);
    EXPECT_EQ(ValueOf(u"Variables", u"V"), c.value);
    // The two settings that overwrite V also raise this message.
    if (c.variableAsLabel >= 0) {
      EXPECT_EQ(platform.Texts(), std::vector<std::string>{"Re-Assign"});
    }
  }
}

TEST_F(StatementCompiler, AutomaticCommentBehindADistantParameter) {
  Set(gFlavor->Comment, u"Auto", 7);
  // The words behind the 1 would otherwise be left over as unexpected text. Here they are dropped
  // without a report and V still gets its value.
  Pass(u"V =  1 the rest is a comment");
  EXPECT_EQ(Info(), "");
  EXPECT_EQ(ValueOf(u"Variables", u"V"), "01");
}

TEST_F(StatementCompiler, ScopeMarkLayout) {
  struct Case {
    const char16_t* setting;
    std::int32_t value;
    const char16_t* src;
    const char* info;
  };
  // 1 demands a place and -1 forbids it, and each text has one brace that obeys and one that does
  // not. With AfterOp at 1 the brace behind "lab" is reported and the one behind "#if 1" passes;
  // with -1 it is the other way round.
  const Case cases[] = {
      {u"Column1", 1, u"lab {\n}",
       "Warning: Scope begin/end in 'Column 1' is required\r\n( at MetaM0L1 )\r\n"},
      {u"Column1", -1, u"{\n }",
       "Warning: Scope begin/end in 'Column 1' is forbidden\r\n( at MetaM0L1 )\r\n"},
      {u"AfterOp", 1, u"lab {\n#if 1 }\n#endif",
       "Warning: Scope begin/end after an 'instruction' is required\r\n( at MetaM0L1 )\r\n"},
      {u"AfterOp", -1, u"{\n#if 1 }\n#endif",
       "Warning: Scope begin/end after an 'instruction' is forbidden\r\n( at MetaM0L2 )\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.src));
    Fresh();
    Set(gFlavor->scope, c.setting, c.value);
    Pass(c.src);
    EXPECT_EQ(Info(), c.info);
  }
}

// ---- Conditional assembly ----

TEST_F(StatementCompiler, FalseBranchCompilesOnlyTheConditionals) {
  // The skipped block holds a label, an address, a variable, an open brace and bad text. None may
  // leave a trace or a report; if the brace took effect, "after" would land in a scope that is not
  // closed.
  Pass(u"#if 0\nlab\n* = $1000\nV = 5\n{\nbad junk\n#endif\nafter");
  EXPECT_EQ(Info(), "");
  EXPECT_EQ(ValueOf(u"Labels", u"lab"), "absent");
  EXPECT_EQ(ValueOf(u"Variables", u"V"), "absent");
  EXPECT_TRUE(segment->NowPC().IsNull());
  EXPECT_EQ(Tree(u"Labels")->scope(), Tree(u"Labels")->root);
  EXPECT_NE(ValueOf(u"Labels", u"after"), "absent");
}

TEST_F(StatementCompiler, ConditionalStates) {
  struct Case {
    const char16_t* src;
    const char* states;  // the top state after each line, "." when the stack is empty
    const char* defined;
  };
  // -1 is a branch being compiled. The others skip: 0 while a later branch may still be taken, 1
  // when none may, and 2 behind an #else that is not taken. In the second case #if 0 gives 0, the
  // first #elseif 1 gives -1, the next gives 1 although its condition holds, and #else gives 2.
  const Case cases[] = {
      {u"#if 1\na\n#else\nb\n#endif\nc", "-1 -1 2 2 . .", "a c"},
      {u"#if 0\na\n#elseif 1\nb\n#elseif 1\nc\n#else\nd\n#endif", "0 0 -1 -1 1 1 2 2 .", "b"},
      // A name without a value: no branch is taken.
      {u"#if undef\na\n#else\nb\n#endif", "1 1 2 2 .", ""},
      // In "#elseif" it leaves the block open for the "#else".
      {u"#if 0\n#elseif undef\na\n#else\nb\n#endif", "0 0 0 -1 -1 .", "b"},
      // Nested in a skipped block: never taken, and the outer block stays skipped.
      {u"#if 0\n#if 1\na\n#else\nb\n#endif\nc\n#endif\nd", "0 1 1 2 2 0 0 . .", "d"},
      {u"#ifdef lab\na\n#endif\n#ifndef lab\nb\n#endif", "0 0 . -1 -1 .", "b"},
      {u"lab\n#ifdef lab\na\n#endif\n#ifndef lab\nb\n#endif", ". -1 -1 . 0 0 .", "lab a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.src));
    Fresh();
    std::string trace;
    Pass(c.src, &trace);
    EXPECT_EQ(trace, c.states);
    std::string defined;
    for (const char16_t* name : {u"lab", u"a", u"b", u"c", u"d"}) {
      const UserDatumRef e = RootItem(u"Labels", name);
      // An entry alone proves nothing, because reading an undefined name in an #if makes one too.
      // DefLocation is filled in when the name is defined.
      if (e && !e->DefLocation.empty()) defined += (defined.empty() ? "" : " ") + U8(name);
    }
    EXPECT_EQ(defined, c.defined);
    EXPECT_EQ(Info(), "");
  }
}

TEST_F(StatementCompiler, IfdefReadsTheNameThroughTheDefinednessFunction) {
  StartPass();
  Text line = OpenSource(u"#ifdef lab");
  gParser->CompileLine(line);
  // CompileLine changes the caller's text, putting .IsDef in front of the name. The condition then
  // has a value even for an undefined name, so the state is "not taken" and an #else could follow;
  // a plain #if on such a name would rule that out.
  EXPECT_EQ(U8(line), "#ifdef .IsDef lab");
  EXPECT_EQ(IfTopState(), IfNotTaken);

  // Inside a skipped block the text stays as it is.
  Text nested = u"#ifdef lab";
  gParser->CompileLine(nested);
  EXPECT_EQ(U8(nested), "#ifdef lab");
  // A conditional inside a skipped block starts as done, so neither its own condition nor an #else
  // of its own can switch compiling on again.
  EXPECT_EQ(IfTopState(), IfDone);
}

TEST_F(StatementCompiler, ConditionalsWithoutIf) {
  struct Case {
    const char16_t* src;
    const char* info;
    const char* states;
  };
  const Case cases[] = {
      {u"#else\na\n#endif\nb",
       "Shame: Found '#else' without a prior IF in current file;\r\nSkipping this block of code.\r\n"
       "( at MetaM0L1 )\r\n",
       "2 2 . ."},
      {u"#elseif 1\na\n#endif",
       "Shame: Found '#elseif' without a prior IF in current file;\r\nSkipping this block of code.\r\n"
       "( at MetaM0L1 )\r\n",
       "1 1 ."},
      {u"#endif", "Warning: Found '#endif' without a prior IF in current file\r\n( at MetaM0L1 )\r\n", "."},
      {u"#if 1\n#else\n#else\n#endif",
       "Shame: Found '#else' after a previous (unconditional) ELSE;\r\nSkipping this block of code.\r\n"
       "( at MetaM0L3; see also MetaM0L2 )\r\n",
       "-1 2 2 ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.src));
    Fresh();
    std::string trace;
    Pass(c.src, &trace);
    EXPECT_EQ(Info(), c.info);
    EXPECT_EQ(trace, c.states);
  }
}

}  // namespace
}  // namespace kl::test
