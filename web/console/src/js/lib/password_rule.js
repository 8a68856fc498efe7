// The server's password rule, checked before sending so that the field can say what is wrong:
// at least 8 characters from at least two of three kinds (ASCII digits, ASCII letters, others).
export const PASSWORD_HELP = 'At least 8 characters, mixing at least two of: letters, digits, other characters.';

export function passwordProblem(password) {
  if (password.length < 8) return 'Use at least 8 characters.';
  const kinds = new Set();
  for (const ch of password) {
    if (ch >= '0' && ch <= '9') kinds.add('digit');
    else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) kinds.add('letter');
    else kinds.add('other');
  }
  return kinds.size >= 2 ? '' : 'Mix at least two kinds: letters, digits, other characters.';
}
