// The pages' lint: typescript-eslint's recommended rules and React's two hook
// rules, all as errors, so a hook's missing dependency fails like a type error.
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config({ ignores: ["node_modules/", "dist/"] }, tseslint.configs.recommended, {
  plugins: { "react-hooks": reactHooks },
  rules: {
    "react-hooks/rules-of-hooks": "error",
    "react-hooks/exhaustive-deps": "error",
    // As the type check: a name starting with "_" is kept on purpose (a
    // parameter its callback type needs, a field left out of a copy).
    "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true }],
    // A variable that a closure reads before its one assignment stays `let`.
    "prefer-const": ["error", { ignoreReadBeforeAssign: true }],
  },
});
