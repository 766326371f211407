// The page's own lint rule: text a user reads comes from the message catalogues, never from a
// literal in the code. It finds letters in JSX text, in the attributes that are read or heard
// (titles, labels, placeholders, tooltips, dialog texts), and in the texts handed to the
// transient messages and the screen reader's announcements.

const READ_ATTRIBUTES = new Set([
  'title',
  'aria-label',
  'aria-description',
  'aria-valuetext',
  'placeholder',
  'label',
  'alt',
  'description',
  'okText',
  'cancelText',
  'extra',
  'message',
  'tooltip',
  'content',
  'help',
  'data-tip',
]);
const SAYING_OBJECTS = new Set(['notify', 'message']);
const SAYING_FUNCTIONS = new Set(['announce']);
const LETTERS = /\p{L}{2,}/u;
// An example address (a placeholder's "http://proxy.example.com:8080") is not words.
const ADDRESS = /^[a-z][a-z0-9+.-]*:\/\/\S*$/i;

function literalText(node) {
  if (!node) return null;
  if (node.type === 'Literal' && typeof node.value === 'string') return node.value;
  if (node.type === 'TemplateLiteral') return node.quasis.map((q) => q.value.cooked ?? '').join(' ');
  if (node.type === 'JSXExpressionContainer') return literalText(node.expression);
  if (node.type === 'ConditionalExpression') return [literalText(node.consequent), literalText(node.alternate)].filter(Boolean).join(' ') || null;
  if (node.type === 'BinaryExpression' && node.operator === '+') return [literalText(node.left), literalText(node.right)].filter(Boolean).join(' ') || null;
  return null;
}

const noLiteralText = {
  meta: {
    type: 'problem',
    docs: { description: 'User-visible text comes from the message catalogues' },
    messages: { literal: 'Text a user reads comes from the catalogue (t(...)), not the literal "{{text}}"' },
    schema: [],
  },
  create(context) {
    const report = (node, text) => context.report({ node, messageId: 'literal', data: { text: text.trim().slice(0, 40) } });
    return {
      JSXText(node) {
        if (LETTERS.test(node.value)) report(node, node.value);
      },
      JSXExpressionContainer(node) {
        if (node.parent?.type !== 'JSXElement' && node.parent?.type !== 'JSXFragment') return;
        const text = literalText(node.expression);
        if (text && LETTERS.test(text) && !ADDRESS.test(text.trim())) report(node, text);
      },
      JSXAttribute(node) {
        const name = node.name.type === 'JSXIdentifier' ? node.name.name : null;
        if (!name || !READ_ATTRIBUTES.has(name)) return;
        const text = literalText(node.value);
        if (text && LETTERS.test(text) && !ADDRESS.test(text.trim())) report(node, text);
      },
      CallExpression(node) {
        const c = node.callee;
        const saying =
          (c.type === 'MemberExpression' && c.object.type === 'Identifier' && SAYING_OBJECTS.has(c.object.name)) ||
          (c.type === 'Identifier' && SAYING_FUNCTIONS.has(c.name));
        if (!saying) return;
        const text = literalText(node.arguments[0]);
        if (text && LETTERS.test(text)) report(node.arguments[0], text);
      },
    };
  },
};

export default { rules: { 'no-literal-text': noLiteralText } };
