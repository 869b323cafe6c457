/*
 * Pins the results of the message table and of the shared consistency helpers: the text returned,
 * the boxes shown and the exception type raised. The cases sit in tables, and a failing one prints
 * its input or the expected wording. Tests on the fixture read the recorded boxes through boxes_
 * or take a form from Create(); the message and server answer tests do without it.
 */
#include <gtest/gtest.h>

#include "clientpkg/testdata/fixture.h"

using namespace forms;

using ConsistTest = PackageTest;

TEST(Messages, MsgGivesTheTextOfTheKey) {
  TMessages m(nullptr);
  // Accented letters are single bytes written as hex escapes. Such an escape takes in every hex
  // digit that follows, so the next character must not be one, as the o after \xE3 is not.
  m.SetMessages({"Fili_Inf|Filial deve ser informada.", "OK|Exporta\xE7\xE3o realizada.",
                 "CONFIRMA\xC7\xC3O|Confirma opera\xE7\xE3o?", "PIPE|a|b",
                 "EXCLUIR_ARQ|Esta pasta j\xE1 cont\xE9m um arquivo %s. Deseja substitu\xED-lo? "});
  struct {
    const char* key;
    const char* want;
  } cases[] = {
      {"OK", "Exporta\xE7\xE3o realizada."},
      {"CONFIRMA\xC7\xC3O", "Confirma opera\xE7\xE3o?"},
      {"PIPE", "a|b"},  // only the first bar splits
      {"EXCLUIR_ARQ", "Esta pasta j\xE1 cont\xE9m um arquivo %s. Deseja substitu\xED-lo? "},
      {"Ok", "[missing message 'Ok']"},  // exact case
      {"O", "[missing message 'O']"},    // no prefix match
      {"CONFIRMACAO", "[missing message 'CONFIRMACAO']"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, m.Msg(c.key)) << c.key;
}

TEST_F(ConsistTest, EmptyStringIsTrueForNothingAndABlankDateEdit) {
  struct {
    const char* text;
    bool empty;
  } cases[] = {{"", true},       {"//", true}, {"  /  /    ", true},  {" ", true},
               {"12/0/", false}, {"x", false}, {"\r\"A.txt\"", false}};
  for (const auto& c : cases) EXPECT_EQ(c.empty, EmptyString(c.text)) << "'" << c.text << "'";
  TfrmAmostra* form = Create();
  EXPECT_TRUE(EmptyString(form->depDataIni->Text())) << "'" << form->depDataIni->Text() << "'";
  // One typed digit is enough to make the same field count as filled.
  ASSERT_TRUE(TypeText(*form->depDataIni, "1"));
  EXPECT_FALSE(EmptyString(form->depDataIni->Text()));
}

TEST_F(ConsistTest, MensErroShowsOneErrorBoxThenAborts) {
  EXPECT_THROW(MensErro("Data inicial deve ser informada.", true), rtl::EAbort);
  ASSERT_EQ(1u, boxes_->Boxes().size());
  const auto& box = boxes_->Boxes()[0];
  EXPECT_EQ(mtError, box.type);
  EXPECT_EQ("Data inicial deve ser informada.", box.text);
  EXPECT_EQ(TMsgDlgButtons{mbOK}, box.buttons);
  EXPECT_EQ(0, box.help_context);
  // Without abort the box is still shown but nothing is thrown; the count of two below includes
  // the first call's box.
  EXPECT_NO_THROW(MensErro("only shown", false));
  EXPECT_EQ(2u, boxes_->Boxes().size());
}

TEST(CheckResultServ, ReturnsThePacketOrRaisesSayingWhy) {
  using db::Variant;
  Variant packet = Variant::FromBytes("\x82packet");
  EXPECT_EQ(packet, CheckResultServ(Variant(std::vector<Variant>{"", packet}), true, 0));
  // The packet here is valid, yet the failure text wins and an empty variant comes back.
  EXPECT_TRUE(CheckResultServ(Variant(std::vector<Variant>{"falhou", packet}), false, 0).IsEmpty());
  try {
    CheckResultServ(Variant(std::vector<Variant>{"Erro no banco: tabela MOVEXTCONS", packet}), true, 0);
    // Reached only if nothing was thrown. FAIL() returns from the test, whereas ADD_FAILURE() in
    // the loop below lets the remaining cases run.
    FAIL();
  } catch (const rtl::Exception& e) {
    EXPECT_EQ("Erro no banco: tabela MOVEXTCONS", e.Message()) << "the server's own text";
  }
  struct {
    Variant answer;
    const char* says;
  } bad[] = {
      {Variant("not an array"), "is String, not [failure, packet]"},
      {Variant(std::vector<Variant>{""}), "has 1 elements"},
      {Variant(std::vector<Variant>{Variant(5), packet}), "failure of type Integer"},
      {Variant(std::vector<Variant>{"", Variant("text")}), "packet of type String"},
      {Variant(std::vector<Variant>{"", Variant::Null()}), "packet of type Null"},
  };
  for (const auto& c : bad) {
    try {
      CheckResultServ(c.answer, true, 0);
      ADD_FAILURE() << c.says;
    } catch (const EServerAnswer& e) {
      // This handler has to stand before the one for rtl::Exception, the base class, which would
      // otherwise catch these too and report each as the wrong type.
      EXPECT_NE(std::string::npos, e.Message().find(c.says)) << e.Message();
    } catch (const rtl::Exception& e) {
      ADD_FAILURE() << "not an EServerAnswer: " << e.Message();
    }
  }
}
